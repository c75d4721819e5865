#pragma once
// Git status of a folder, read through the shared git runner.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/git.h"

namespace wyk::backend {

// {"initialized": false} outside a repository (or in one that starts above the roots); otherwise root,
// branch, ahead, behind, files, base_branch, branch_commits and branch_files. Throws HttpError 403 for a
// folder outside the allowed roots.
nlohmann::json git_status(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& roots);

// The files a diff changes: path, status (added, deleted, renamed or modified) and line counts. `diff` is the
// git command with its options ({"diff"}, or {"diff-tree", "--root", "-r", "--no-commit-id"} for one commit),
// `revs` what it compares ("main...HEAD", a commit's hash).
nlohmann::json changed_files(const std::filesystem::path& root, const std::vector<std::string>& diff,
                             const std::string& revs);

// One line of `git status --porcelain=v2` turned into file entries (path, status, staged); for tests.
std::vector<nlohmann::json> porcelain_entries(const std::string& record);

}  // namespace wyk::backend
