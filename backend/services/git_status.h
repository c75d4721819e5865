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

// The files a diff range ("main...HEAD") changes: path, status (added, deleted, renamed or modified) and
// line counts.
nlohmann::json changed_files(const std::filesystem::path& root, const std::string& range);

// One line of `git status --porcelain=v2` turned into file entries (path, status, staged); for tests.
std::vector<nlohmann::json> porcelain_entries(const std::string& record);

}  // namespace wyk::backend
