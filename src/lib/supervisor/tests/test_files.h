/*
 * Reads and writes whole files as bytes and gives a test its own folder, so that contents can be
 * compared exactly, line endings included.
 */
#pragma once
// Small file helpers shared by the supervisor tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wyk::test {

// An absent file gives an empty string, so callers can poll for one that is not written yet.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void put(const std::filesystem::path& p, const std::string& text, bool exec = false) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (exec) ::chmod(p.c_str(), 0755);
}

// A fresh folder per test, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "wyk-test") {
        // The path holds the current test's name, so a TempDir can only be created while a test is
        // running.
        path =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace wyk::test
