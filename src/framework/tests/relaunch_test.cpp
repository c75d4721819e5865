#include "framework/relaunch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace wyk::fw {
namespace {

namespace fs = std::filesystem;

// A child process asks for the relaunch of a small script and ends a moment later; the script writes
// whether that child was still there when it started, and the arguments it got.
TEST(Relaunch, StartsTheSameCommandLineOnlyOnceTheProcessHasEnded) {
    fs::path dir = fs::temp_directory_path() / ("wyk-relaunch-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    fs::path marker = dir / "marker file";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string pid = std::to_string(getpid());
        std::string script = "if kill -0 " + pid +
                             " 2>/dev/null; then s=early; else s=after; fi; "
                             "printf '%s|%s|%s' \"$s\" \"$1\" \"$2\" > \"$3\"";
        // "sh" without a slash: looked up on PATH.
        bool ok = relaunch_when_gone({"sh", "-c", script, "sh", "one arg", "two", marker.string()});
        usleep(300 * 1000);  // a start before our end would see us
        _exit(ok ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string text;
    for (int i = 0; i < 200 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(marker);
        std::getline(in, text);
        if (std::count(text.begin(), text.end(), '|') < 2) text.clear();  // not written yet
    }
    EXPECT_EQ(text, "after|one arg|two");
    fs::remove_all(dir);
}

TEST(Relaunch, NothingToStart) { EXPECT_FALSE(relaunch_when_gone({})); }

}  // namespace
}  // namespace wyk::fw
