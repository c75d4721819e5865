/*
 * Writes small files into a temporary folder and asks refuse_to_open_reason about each, expecting
 * a reason for what runs, installs or mounts and none for documents. Name, content and permission
 * bits can each bring a refusal, so the cases hold some of these still while varying another. The
 * folder name carries the process ID, which keeps parallel runs apart, and the folder is removed
 * both before and after.
 */
#include "platform/open_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using wyk::platform::refuse_to_open_reason;

namespace {

// The content is a std::string because several samples hold zero bytes, at which a C string would
// end.
struct Case {
    const char* name;
    std::string content;
    bool refused;
};

// The literal is split after \x7f because a hex escape takes in every hex digit that follows, and
// E is one. Seven bytes and 57 zeros make a 64-byte sample.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         std::string(57, '\0');
// The explicit length 8 keeps the zero bytes inside the literal; without it the string would stop
// after the third byte.
const std::string kMz = std::string("MZ\x90\0\x03\0\0\0", 8) + std::string(56, '\0');
const std::string kOle = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + std::string(56, '\0');

}  // namespace

TEST(RefuseToOpen, ByContentTypeAndKind) {
    const fs::path dir = fs::temp_directory_path() / ("wyk-open-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The bytes PK\x03\x04 are refused as a.jar or app.apk yet open as bundle.zip or letter.odt,
    // so there the name decides. The ELF bytes are refused under the bare name "program", so there
    // the content decides. Letter case and trailing dots or spaces do not change the outcome:
    // RUN.PS1 counts as ps1 and "run.bat. . " as bat. The "report.pdf." case shows that a trailing
    // dot alone is no ground for refusal.
    const Case cases[] = {
        // installers and packages
        {"tool.deb", "!<arch>\ndebian-binary   ", true},
        {"tool.rpm", std::string("\xed\xab\xee\xdb\x03\0", 6), true},
        {"app.flatpakref", "[Flatpak Ref]\nName=org.example.App\n", true},
        {"repo.flatpakrepo", "[Flatpak Repo]\nUrl=https://x\n", true},
        {"start.jnlp", "<?xml version=\"1.0\"?>\n<jnlp spec=\"1.0+\"></jnlp>\n", true},
        {"addon.xpi", std::string("PK\x03\x04", 4), true},
        {"setup.msi", kOle, true},
        {"app.apk", std::string("PK\x03\x04", 4), true},
        {"app.snap", "hsqs", true},
        // programs and compiled code
        {"setup.exe", kMz, true},
        {"mod.pyc", std::string("\x55\x0d\x0d\x0a\0\0\0\0", 8), true},
        {"lib.so", kElf, true},
        {"a.jar", std::string("PK\x03\x04", 4), true},
        {"Main.class", "\xca\xfe\xba\xbe", true},
        // scripts, whatever the MIME database knows of them
        {"keys.reg", "Windows Registry Editor Version 5.00\r\n", true},
        {"run.bat", "@echo off\r\n", true},
        {"run.cmd", "@echo off\r\n", true},
        {"run.ps1", "Write-Host hi\r\n", true},
        {"run.vbs", "MsgBox 1\r\n", true},
        {"RUN.PS1", "Write-Host hi\r\n", true},
        {"go.sh", "echo hi\n", true},
        {"go.rb", "puts 1\n", true},
        {"go.js", "console.log(1)\n", true},
        {"go.pl", "print 1;\n", true},
        {"go.lua", "print(1)\n", true},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", true},
        // disk images (mounted when opened), PostScript (a program for its interpreter) and shortcuts
        {"disc.iso", std::string(64, '\0'), true},
        {"disk.img", std::string(64, '\0'), true},
        {"mac.dmg", std::string(64, '\0'), true},
        {"vm.qcow2", "QFI\xfb", true},
        {"print.ps", "%!PS-Adobe-3.0\n", true},
        {"figure.eps", "%!PS-Adobe-3.0 EPSF-3.0\n", true},
        {"print.ps.gz", std::string("\x1f\x8b\x08\0", 4), true},
        {"site.url", "[InternetShortcut]\r\nURL=file:///bin/sh\r\n", true},
        {"site.webloc", "<?xml version=\"1.0\"?>\n<plist><dict></dict></plist>\n", true},
        // the real extension is the one left once trailing dots and spaces go
        {"run.bat.", "@echo off\r\n", true},
        {"run.bat. . ", "@echo off\r\n", true},
        {"x.sh ", "echo hi\n", true},
        {"disc.ISO..", std::string(64, '\0'), true},
        {"launcher.desktop.", "[Desktop Entry]\nType=Application\nExec=sh\n", true},
        {"print.ps ", "%!PS-Adobe-3.0\n", true},
        // told by content: no name to go on
        {"program", kElf, true},
        {"script", "#!/bin/sh\necho hi\n", true},
        {"printout", "%!PS-Adobe-3.0\n%%Title: x\n", true},
        {"shortcut", "[InternetShortcut]\r\nURL=file:///bin/sh\r\n", true},
        // documents, pictures and archives open
        {"report.pdf", "%PDF-1.4\n", false},
        {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
        {"notes.txt", "hello\n", false},
        {"notes.md", "# Title\n", false},
        {"sheet.csv", "a,b\n1,2\n", false},
        {"bundle.zip", std::string("PK\x03\x04", 4), false},
        {"page.html", "<!doctype html><p>x</p>", false},
        {"no-extension", "plain words\n", false},
        {"clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12), false},
        {"letter.odt", std::string("PK\x03\x04", 4), false},
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false},
        {"report.pdf.", "%PDF-1.4\n", false},
        {"v1.2 notes", "plain words\n", false},
        // text under a document's name opens in that document's viewer, which only fails to read it
        {"notes.pdf", "hello\n", false},
    };
    for (const auto& c : cases) {
        const fs::path p = dir / c.name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is examined. New files get no execute bit, so a refusal in this loop
        // comes from the name or the content.
        std::ofstream(p, std::ios::binary) << c.content;
        auto why = refuse_to_open_reason(p);
        // An unexpected refusal prints its reason, which tells which rule caught the file.
        EXPECT_EQ(why.has_value(), c.refused) << c.name << (why ? ": " + *why : std::string());
    }
    // Folders open; an executable bit refuses whatever the name says.
    EXPECT_FALSE(refuse_to_open_reason(dir));
    // Plain text under a .txt name opens in the table above, so here the execute bit alone brings
    // the refusal. The folder passed although directories normally carry that bit too, so the rule
    // must not be applied to them.
    const fs::path marked = dir / "data.txt";
    std::ofstream(marked) << "words\n";
    chmod(marked.c_str(), 0700);
    EXPECT_EQ(refuse_to_open_reason(marked), "the file is executable");
    fs::remove_all(dir);
}
