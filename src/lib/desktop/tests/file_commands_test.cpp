/*
 * Exercises the commands that read, open and reveal files on the user's behalf, using real files
 * in a temporary folder. The fixture swaps the system's file opener for two recorders, so a test
 * can tell a refusal from a hand-over by looking at what was recorded. Reading is tested by
 * extension, location, file kind and size, and opening by whether the target could run as a
 * program. Symbolic links are judged by the file they lead to in both cases.
 */
#include "lib/desktop/file_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace wyk;
namespace fs = std::filesystem;

namespace {

class FileCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart, and the removal that follows clears what an
        // earlier process with the same id may have left.
        dir = fs::temp_directory_path() / ("wyk-files-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The first function stands for opening and the second for revealing. Returning no text
        // means success. Both capture the fixture, so they must not outlive it.
        set_file_opener({[this](const fs::path& p) -> std::optional<std::string> {
                             opened.push_back(p);
                             return std::nullopt;
                         },
                         [this](const fs::path& p) -> std::optional<std::string> {
                             revealed.push_back(p);
                             return std::nullopt;
                         }});
    }
    void TearDown() override {
        // The opener is process-wide, so it is reset here before the fixture its functions point
        // to is destroyed.
        set_file_opener({});
        fs::remove_all(dir);
    }
    // The name may contain folders, which are made as needed. The mode is set by chmod after
    // writing, so the umask has no say in it.
    std::string make(const std::string& name, const std::string& content, mode_t mode = 0644) {
        const auto p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        chmod(p.c_str(), mode);
        return p.string();
    }
    fs::path dir;
    std::vector<fs::path> opened, revealed;
};

}  // namespace

TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    // The bits of fb ff fe regroup into 62, 63, 63, 62, which gives "+//+". This tells the
    // standard alphabet from the URL-safe one, which uses other characters for those two values.
    EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
}

TEST_F(FileCommands, ReadFileBase64Rules) {
    // The capital extension shows that the allowed list is compared without regard to case.
    const std::string png = make("Pic.PNG", "abc");
    EXPECT_EQ(read_file_base64(png).value(), "YWJj");
    // An empty file is a success with empty text, not an error.
    EXPECT_EQ(read_file_base64(make("empty.ogg", "")).value(), "");

    struct Case {
        std::string path;
        std::string error;
    };
    // The files are made while the table is built. ".png" is a name that starts with a dot and so
    // has no extension, whereas "trailing." has an empty one. The missing file has an allowed
    // extension, so its error comes from the read itself.
    const std::vector<Case> cases = {
        {make("notes.txt", "x"), "read_file_base64: extension 'txt' is not allowed"},
        {make("trailing.", "x"), "read_file_base64: extension '' is not allowed"},
        {make(".png", "x"), "read_file_base64: file has no extension"},
        {make("noext", "x"), "read_file_base64: file has no extension"},
        {(dir / "missing.png").string(),
         "Failed to read " + (dir / "missing.png").string() + ": No such file or directory"},
        {make(".ssh/key.png", "x"), "read_file_base64: path in blocked location"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_file_base64(c.path).error(), c.error) << c.path;
}

TEST_F(FileCommands, ReadFileBase64FollowsLinksOnce) {
    // A link named like a picture is judged by the file it leads to.
    const std::string secret = make("secret.txt", "s3cret");
    fs::create_symlink(secret, dir / "innocent.png");
    EXPECT_EQ(read_file_base64((dir / "innocent.png").string()).error(),
              "read_file_base64: extension 'txt' is not allowed");
    // Here the target's extension is allowed, so the blocked folder behind the link is what
    // refuses it.
    make(".ssh/id.jpg", "k");
    fs::create_symlink(dir / ".ssh/id.jpg", dir / "photo.jpg");
    EXPECT_EQ(read_file_base64((dir / "photo.jpg").string()).error(), "read_file_base64: path in blocked location");
    // A folder can carry an allowed extension too, so the file kind has to be checked separately.
    fs::create_directories(dir / "folder.png");
    EXPECT_EQ(read_file_base64((dir / "folder.png").string()).error(),
              "Failed to read " + (dir / "folder.png").string() + ": not a regular file");
}

TEST_F(FileCommands, ReadFileBase64CapsTheSize) {
    const auto p = dir / "big.wav";
    { std::ofstream(p, std::ios::binary) << "x"; }
    // One byte over the limit. Growing the file this way avoids writing 64 MiB of data.
    fs::resize_file(p, kReadFileMaxBytes + 1);  // sparse
    EXPECT_EQ(read_file_base64(p.string()).error(), "Failed to read " + p.string() + ": file is larger than 64 MiB");
}

TEST_F(FileCommands, OpenPathRefusesProgramsScriptsAndLaunchers) {
    const std::string doc = make("my report.pdf", "%PDF-1.4\n");
    ASSERT_TRUE(open_path(doc).is_ok());
    ASSERT_TRUE(open_path(dir.string()).is_ok());  // a folder is handed on the same way
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], fs::path(doc));  // one argument, spaces and all

    // Each entry gives itself away differently: run.sh and helper.py have no execute bit, "script"
    // has no extension but a #! line, and data.bin is plain text with the owner's execute bit. The
    // ELF mark is split into two literals because E is a hex digit and would be taken into the
    // \x7f escape.
    const std::vector<std::string> refused = {
        make("tool",
             "\x7f"
             "ELF",
             0755),
        make("run.sh", "#!/bin/sh\necho hi\n"),
        make("script", "#!/bin/sh\necho hi\n"),
        make("app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n"),
        make("helper.py", "print(1)\n"),
        make("data.bin", "plain", 0700),
    };
    for (const auto& p : refused) {
        auto r = open_path(p);
        ASSERT_FALSE(r.is_ok()) << p;
        // rfind with position 0 is a prefix test, which leaves the wording of the reason free.
        EXPECT_EQ(r.error().rfind("open_path: refusing to open " + p + ": ", 0), 0u) << r.error();
    }
    // Still the two from the start of the test: no refused path reached the opener.
    EXPECT_EQ(opened.size(), 2u);
    // A link to a script is refused too.
    fs::create_symlink(dir / "run.sh", dir / "notes.md");
    EXPECT_FALSE(open_path((dir / "notes.md").string()).is_ok());

    EXPECT_EQ(open_path((dir / "nope").string()).error(), "open_path: path does not exist: " + (dir / "nope").string());
}

TEST_F(FileCommands, RevealAndThumbnail) {
    const std::string f = make("a b/c.png", "x");
    ASSERT_TRUE(reveal_path_in_finder(f).is_ok());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], fs::path(f));
    EXPECT_EQ(reveal_path_in_finder("/no/such/item").error(),
              "reveal_path_in_finder: path does not exist: /no/such/item");
    EXPECT_EQ(generate_file_thumbnail(f, 128).error(), "thumbnails only supported on macOS");
}

TEST_F(FileCommands, HomeRelativePathsAreExpanded) {
    const std::string f = make("ws/notes.txt", "x");
    const char* old_home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old_home ? old_home : "";
    setenv("HOME", dir.c_str(), 1);
    // The results are kept and checked after HOME is restored, because a failing ASSERT returns at
    // once and would leave the changed HOME to later tests.
    auto opened_ok = open_path("~/ws/notes.txt").is_ok();
    auto revealed_ok = reveal_path_in_finder("~/ws").is_ok();
    setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(opened_ok);
    ASSERT_TRUE(revealed_ok);
    EXPECT_EQ(opened.back(), fs::path(f));
    EXPECT_EQ(revealed.back(), dir / "ws");
}
