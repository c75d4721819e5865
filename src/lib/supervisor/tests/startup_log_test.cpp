/*
 * Checks how the startup log is written: the forwarder that copies a backend's output into it, the
 * stamped lines, the rotation at launch and the UTF-8 check. The forwarder tests go through one
 * helper that fills a pipe, closes its writing end and then runs the forwarder on the test's own
 * thread. It therefore meets the end of the input and returns before the log is read.
 */
#include "lib/supervisor/startup_log.h"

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

namespace {

// One folder per test process, removed when it ends.
struct ScratchDir {
    fs::path path = fs::temp_directory_path() / ("wyk-slog-" + std::to_string(::getpid()));
    ~ScratchDir() {
        // The error code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
} scratch;

fs::path temp_file(const std::string& name) {
    fs::create_directories(scratch.path);
    auto p = scratch.path / name;
    // Removes what an earlier call left under the same name, whether file or folder, so appended
    // text starts from nothing.
    fs::remove_all(p);
    return p;
}

// Runs a forwarder over `bytes` written into a pipe; answers the log file's content.
std::string forward(const std::string& bytes, uintmax_t cap = kStartupLogCap, const std::string& existing = "") {
    auto log = temp_file("fwd.log");
    if (!existing.empty()) std::ofstream(log, std::ios::binary) << existing;
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // Nobody reads yet, so the input must fit into the pipe's buffer, 64 KiB by default on Linux,
    // or this write would block forever. The largest input used is two lines of 20,001 bytes.
    EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(p[1]);
    backend_output_forwarder(p[0], "stdout", log, cap);
    return slurp(log);
}

// Ends the log in each forwarder test, even when there was no output at all.
const std::string kClosed = "[Backend stdout] *** pipe closed — backend process has exited ***\n";

}  // namespace

TEST(OutputForwarder, LineForms) {
    struct Case {
        const char* name;
        std::string in, want;
    };
    // A line with invalid UTF-8 is dropped whole, and the lines around it are kept.
    const Case cases[] = {
        {"crlf", "one\r\ntwo\n", "[Backend stdout] one\n[Backend stdout] two\n"},
        {"empty line keeps the blank", "\n", "[Backend stdout] \n"},
        {"last line without newline", "a\nlast", "[Backend stdout] a\n[Backend stdout] last\n"},
        {"invalid utf-8 skipped", "ok1\n\xff\xfe bad\nok2\n", "[Backend stdout] ok1\n[Backend stdout] ok2\n"},
        {"utf-8 kept", "caf\xc3\xa9\n", "[Backend stdout] caf\xc3\xa9\n"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(forward(c.in), c.want + kClosed) << c.name;
}

TEST(OutputForwarder, LongOutputAcrossBuffers) {
    // However the reads cut these lines, each must come out in one piece with a single prefix.
    std::string line(20000, 'x');
    auto got = forward(line + "\n" + line + "\n");
    EXPECT_EQ(got, "[Backend stdout] " + line + "\n[Backend stdout] " + line + "\n" + kClosed);
}

TEST(OutputForwarder, StopsFillingAFullLog) {
    std::string existing(100, 'e');
    // The log already holds 100 bytes, which is the cap, so the three lines leave one marker
    // between them.
    auto got = forward("a\nb\nc\n", 100, existing);
    // Over the cap: one marker line instead of the output, then the closing line.
    EXPECT_EQ(got, existing +
                       "[Backend stdout] *** backend-startup.log reached 100 bytes — further output goes to "
                       "standard error only ***\n" +
                       kClosed);
    EXPECT_EQ(forward("a\n", 1000, existing), existing + "[Backend stdout] a\n" + kClosed);
}

TEST(StartupLog, StampedLines) {
    auto log = temp_file("startup.log");
    startup_log(log, "hello", false);
    startup_log(log, "bad", true);
    EXPECT_TRUE(std::regex_match(slurp(log), std::regex(R"(\[\d+\] INFO hello\n\[\d+\] ERROR bad\n)")));
}

TEST(StartupLog, RotationKeepsThePreviousLaunch) {
    auto dir = temp_file("rot");
    fs::create_directories(dir);
    std::ofstream(dir / "backend-startup.log") << "first launch\n";
    rotate_startup_log(dir);
    EXPECT_EQ(slurp(dir / "backend-startup.prev.log"), "first launch\n");
    EXPECT_EQ(slurp(dir / "backend-startup.log"), "");
    fs::remove_all(dir);
}

TEST(ValidUtf8, Table) {
    EXPECT_TRUE(valid_utf8("plain"));
    EXPECT_TRUE(valid_utf8("\xe2\x80\x94"));      // em dash
    EXPECT_TRUE(valid_utf8("\xf0\x9f\x98\x80"));  // 4-byte
    // These two bytes would decode to "/", which has a one-byte form.
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));         // overlong
    // This would decode to U+D800, which is not a character of its own.
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(valid_utf8("\xe2\x80"));         // cut short
    EXPECT_FALSE(valid_utf8("\x80"));             // lone continuation
}
