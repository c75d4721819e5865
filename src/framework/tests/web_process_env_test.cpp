/*
 * Exercises three helpers: one works out library path variables from a directory, a flag and the
 * user's path, one changes the real process environment for the length of a scope, and one
 * compares files with a recorded size and modification time. The tests share no state beyond the
 * process environment and the temp directory, and remove what they put there.
 */
#include "framework/web_process_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace wyk::fw {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

// An empty directory gives no variables even with the flag set. A null and an empty user path give
// the same value, with no trailing colon.
TEST(WebProcessEnv, VariablesForEachCase) {
    const char* none = nullptr;
    struct Case {
        const char* what;
        std::string dir;
        bool llvm;
        const char* ld;
        Vars want;
    } cases[] = {
        {"no stand-ins", "", true, "/opt/x", {}},
        {"voices only", "/a/lib", false, none, {{"LD_LIBRARY_PATH", "/a/lib"}}},
        {"before the user's path", "/a/lib", false, "/opt/x", {{"LD_LIBRARY_PATH", "/a/lib:/opt/x"}}},
        {"empty user path", "/a/lib", false, "", {{"LD_LIBRARY_PATH", "/a/lib"}}},
        {"with LLVM", "/a/lib", true, "/opt/x", {{"LD_LIBRARY_PATH", "/a/lib/web:/a/lib:/opt/x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(web_process_variables(c.dir, c.llvm, c.ld), c.want) << c.what;
}

TEST(WebProcessEnv, ScopedEnvironmentPutsBackWhatWasThere) {
    setenv("WYK_T_SET", "before", 1);
    // Starts from a known absence, so the last check can tell a removed variable from one set to
    // an empty string.
    unsetenv("WYK_T_UNSET");
    {
        ScopedEnvironment env({{"WYK_T_SET", "during"}, {"WYK_T_UNSET", "during"}});
        EXPECT_STREQ(std::getenv("WYK_T_SET"), "during");
        EXPECT_STREQ(std::getenv("WYK_T_UNSET"), "during");
    }
    EXPECT_STREQ(std::getenv("WYK_T_SET"), "before");
    EXPECT_EQ(std::getenv("WYK_T_UNSET"), nullptr);
    { ScopedEnvironment nothing({}); }
    EXPECT_STREQ(std::getenv("WYK_T_SET"), "before");
    unsetenv("WYK_T_SET");
}

TEST(WebProcessEnv, FilesUnchangedComparesSizeAndTime) {
    // The process id keeps parallel runs from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("wyk-made-from-" + std::to_string(getpid()));
    std::ofstream(path) << "twelve bytes";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const std::string p = path.string();
    // The text written above is 12 bytes long, so size and time both match here; the next two
    // lines change one of them at a time.
    EXPECT_TRUE(files_unchanged({{p.c_str(), 12, st.st_mtime}}));
    EXPECT_FALSE(files_unchanged({{p.c_str(), 13, st.st_mtime}}));
    EXPECT_FALSE(files_unchanged({{p.c_str(), 12, st.st_mtime - 1}}));
    // One missing file is enough to fail the whole list, though the first entry matches.
    EXPECT_FALSE(files_unchanged({{p.c_str(), 12, st.st_mtime}, {"/nonexistent/wyk", 1, 1}}));
    EXPECT_TRUE(files_unchanged({}));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace wyk::fw
