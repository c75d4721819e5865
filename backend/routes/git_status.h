#pragma once
// Git status of a folder, read with the git program (run directly, never through a shell).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend {

struct ProcessResult {
  int exit_code = -1;  // -1: could not start, killed or timed out
  std::string out;
};

// Runs argv[0] (looked up in PATH) with the arguments; stdout is captured, stderr dropped.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms = 10000);

// {"initialized": false} outside a repository; otherwise root, branch, ahead, behind, files, base_branch,
// branch_commits and branch_files.
nlohmann::json git_status(const std::filesystem::path& folder);

// One line of `git status --porcelain=v2` turned into file entries (path, status, staged); for tests.
std::vector<nlohmann::json> porcelain_entries(const std::string& record);

}  // namespace wyk::backend
