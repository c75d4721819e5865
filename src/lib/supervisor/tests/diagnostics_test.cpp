/*
 * Checks the diagnostics export and the small commands around it: reading the startup error,
 * appending probe history and clearing web view storage. Most of the work is tested through
 * functions that take the folder as an argument, so a TempDir is enough. The last test goes
 * through the command forms, which find their folder in the process-wide APP_DATA_DIR. Failures
 * come back as text whose prefix names the step that failed, and the tests compare that text.
 */
#include "framework/testing/fake_app.h"
#include "lib/state.h"
#include "lib/supervisor/diagnostics.h"
#include "lib/supervisor/supervisor.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace wyk;
using namespace wyk::test;

namespace {}  // namespace

TEST(DiagnosticsSection, Bodies) {
    const size_t cap = kDiagnosticsSectionCap;
    // The arguments are the content, the read error and whether the file is missing. Each body
    // ends in a newline, which is added only when the content lacks one.
    EXPECT_EQ(diagnostics_section_body(std::nullopt, "", true), "(missing)\n");
    EXPECT_EQ(diagnostics_section_body(std::nullopt, "boom", false), "(read error: boom)\n");
    EXPECT_EQ(diagnostics_section_body(std::string(), "", false), "(empty)\n");
    EXPECT_EQ(diagnostics_section_body(std::string("a\n"), "", false), "a\n");
    EXPECT_EQ(diagnostics_section_body(std::string("a"), "", false), "a\n");

    // Exactly the cap is still kept whole; the truncation note starts at one byte more.
    std::string exact(cap, 'x');
    EXPECT_EQ(diagnostics_section_body(exact, "", false), exact + "\n");

    // One byte over the cap, so just the leading "H" is lost.
    std::string over = "H" + std::string(cap, 'y');
    EXPECT_EQ(diagnostics_section_body(over, "", false),
              "(truncated to last 256 KiB)\n" + std::string(cap, 'y') + "\n");

    // The cut falls inside a 3-byte character: the tail starts at the next character.
    std::string euro = "\xe2\x82\xac";
    // This is cap + 2 bytes, so the last cap bytes start at offset 2, on the third byte of the
    // euro sign. That stray byte is skipped and cap - 1 bytes are left.
    std::string split = euro + std::string(cap - 1, 'z');  // the cut lands inside the euro sign
    auto body = diagnostics_section_body(split, "", false);
    EXPECT_EQ(body, "(truncated to last 256 KiB)\n" + std::string(cap - 1, 'z') + "\n");
}

TEST(DiagnosticsSection, Redaction) {
    EXPECT_EQ(redact("token=abc&x=abc", "abc"), "token=[REDACTED]&x=[REDACTED]");
    // An empty secret has to leave the text alone, as an empty search string would match at every
    // position.
    EXPECT_EQ(redact("nothing", ""), "nothing");
}

TEST(DiagnosticsExport, AllMissingAndMixed) {
    TempDir t;
    auto ad = t.path / "ad";
    // The folder does not exist yet, and the report must still be complete, with one section per
    // file.
    auto text = build_diagnostics_text(ad, "0.6.34", 1700000000, "secret");
    std::string header =
        "WYK diagnostics export\napp_version=0.6.34\nplatform=linux\nexported_at_unix=1700000000\n"
        "app_data_dir=" +
        ad.string() + "\n\n";
    std::string want = header;
    for (const char* label : {"backend-startup.log", "backend-startup.prev.log", "watchdog.log", "probe-history.jsonl",
                              "data/logs/faulthandler.log"})
        want += "===== " + std::string(label) + " =====\n(missing)\n\n";
    // Comparing the whole text also fixes the order of the sections and the blank line after each.
    EXPECT_EQ(text, want);

    put(ad / "backend-startup.log", "WYK_BACKEND_TOKEN=secret\nline");
    put(ad / "watchdog.log", "");
    // A byte that is not valid UTF-8 turns this section into a read error; the sections around it
    // must still appear.
    put(ad / "probe-history.jsonl", "\xff\n");
    put(ad / "data/logs/faulthandler.log", "crash\n");
    text = build_diagnostics_text(ad, "0.6.34", 5, "secret");
    EXPECT_NE(text.find("===== backend-startup.log =====\nWYK_BACKEND_TOKEN=[REDACTED]\nline\n\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("===== watchdog.log =====\n(empty)\n\n"), std::string::npos);
    EXPECT_NE(text.find("===== probe-history.jsonl =====\n(read error: "), std::string::npos);
    EXPECT_NE(text.find("===== data/logs/faulthandler.log =====\ncrash\n\n"), std::string::npos);
}

TEST(DiagnosticsExport, WritesTheFileOnTheDesktop) {
    TempDir t;
    // The Desktop folder has not been created, so the export has to make it.
    auto r = export_diagnostics_to(t.path / "ad", t.path / "Desktop", "1.2.3", "tok");
    ASSERT_TRUE(r) << r.error();
    std::string path = r.value().get<std::string>();
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(R"(wyk-diagnostics-\d+\.txt)")));
    // rfind with position 0 can only match at the start, which makes this a "starts with" check.
    EXPECT_EQ(slurp(path).rfind("WYK diagnostics export\napp_version=1.2.3\n", 0), 0u);

    // A regular file in the folder's place makes the write fail.
    put(t.path / "file-not-folder", "x");
    auto bad = export_diagnostics_to(t.path / "ad", t.path / "file-not-folder", "1", "tok");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("write export: ", 0), 0u);
}

TEST(StartupErrorCommand, Cases) {
    TempDir t;
    auto r = read_startup_error_in(t.path);
    ASSERT_TRUE(r);
    // Null says there is no error file; an empty file gives an empty string instead, so the two
    // can be told apart.
    EXPECT_TRUE(r.value().is_null());

    put(t.path / "startup_error.txt", "port in use\n");
    r = read_startup_error_in(t.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value(), "port in use\n");

    put(t.path / "startup_error.txt", "");
    EXPECT_EQ(read_startup_error_in(t.path).value(), "");

    put(t.path / "startup_error.txt", "bad \xff");
    r = read_startup_error_in(t.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "read startup_error.txt: stream did not contain valid UTF-8");
}

TEST(ProbeHistoryCommand, Appends) {
    TempDir t;
    auto file = t.path / "sub/probe-history.jsonl";
    ASSERT_TRUE(append_probe_history_in(t.path / "sub", "{\"a\":1}"));
    ASSERT_TRUE(append_probe_history_in(t.path / "sub", ""));
    // One final newline is accepted and not doubled, while an empty line is stored as a blank one.
    ASSERT_TRUE(append_probe_history_in(t.path / "sub", "{\"b\":2}\n"));
    EXPECT_EQ(slurp(file), "{\"a\":1}\n\n{\"b\":2}\n");

    // After one final "\n" is allowed for, each of these still holds a line break: "a\r\n" keeps
    // its "\r" and "\n\n" keeps one "\n".
    for (const char* bad : {"a\nb", "a\r\n", "\n\n", "x\ry"}) {
        auto r = append_probe_history_in(t.path / "sub", bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "append_probe_history: line must not contain a line break");
    }
    // A refused line must leave the file untouched.
    EXPECT_EQ(slurp(file), "{\"a\":1}\n\n{\"b\":2}\n");
}

TEST(ProbeHistoryCommand, EmptiedOnlyAboveTheCap) {
    TempDir t;
    auto file = t.path / "probe-history.jsonl";
    put(file, std::string(kProbeHistoryCap, 'x'));
    ASSERT_TRUE(append_probe_history_in(t.path, "n"));
    // At exactly the cap the file is kept and grows by "n" and its newline, two bytes. One byte
    // more and it is emptied before the new line is added.
    EXPECT_EQ(fs::file_size(file), kProbeHistoryCap + 2);

    put(file, std::string(kProbeHistoryCap + 1, 'x'));
    ASSERT_TRUE(append_probe_history_in(t.path, "n"));
    EXPECT_EQ(slurp(file), "n\n");
}

TEST(Commands, UseTheRecordedAppDataFolder) {
    TempDir t;
    APP_DATA_DIR.set(t.path);
    fw::testing::FakeApp app;
    ASSERT_TRUE(append_probe_history(app, "{}"));
    EXPECT_EQ(slurp(t.path / "probe-history.jsonl"), "{}\n");
    put(t.path / "startup_error.txt", "e");
    EXPECT_EQ(read_backend_startup_error(app).value(), "e");

    // Stays empty until the callback runs, so the assertions show that the answer arrived, here
    // before the call returned.
    std::optional<CmdResult> answer;
    clear_webview_storage(app, [&](CmdResult r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(answer->value().is_null());

    app.clear_error = "disk on fire";
    answer.reset();
    clear_webview_storage(app, [&](CmdResult r) { answer = r; });
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "clear web view data: disk on fire");
    // The folder goes away with the TempDir, so later tests in this process must not find it
    // recorded.
    APP_DATA_DIR.set(std::nullopt);
}
