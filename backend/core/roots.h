#pragma once
// The named folders the file routes work in ("workspace", "projects", "slides") and the one way a path
// from outside becomes a file-system path: resolved and held inside its root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyk::backend {

class App;

// The workspace folder while the settings name none (what the first-run flow proposes).
inline constexpr const char* kDefaultWorkspaceDir = "~/wyk-workspace";

// The workspace folder of the settings, else the default one ("~/" expanded); nothing when that is not
// an absolute path (no HOME).
std::optional<std::filesystem::path> workspace_folder(App& app);
// A fresh install's workspace: when the settings name no folder, the default one with its "projects" and
// "documents" folders, created when missing. Answers the folder, or nothing when none was made.
std::optional<std::filesystem::path> ensure_default_workspace(App& app);
// The folder a root name stands for, created when missing. Throws HttpError 404 for an unknown root and
// 409 when there is no workspace folder.
std::filesystem::path root_folder(App& app, std::string_view root);

// A new name for an entry: one path component (not empty, not "." or "..", no "/" or NUL, at most 255
// bytes). Throws HttpError 422 otherwise.
void check_entry_name(std::string_view name);

// A path relative to a root, resolved: no absolute path, no ".." component, no NUL, and, once symbolic
// links are followed, still inside the root. `must_exist` false allows a missing last component (its
// parent must exist). Throws HttpError 400 for a refused path and 404 for a missing one.
std::filesystem::path confine(const std::filesystem::path& root, std::string_view relative, bool must_exist = true);

// The entry itself (a link stays a link, wherever it points), for renaming, moving or deleting it: its
// folder resolved inside the root. Throws HttpError 400 for a refused path and 404 for a missing entry.
std::filesystem::path confine_entry(const std::filesystem::path& root, std::string_view relative);

// The path of `file` relative to the root (both resolved), with "/" separators; "" for the root itself.
std::string relative_to(const std::filesystem::path& root, const std::filesystem::path& file);

// Whether `inner` (resolved) is `outer` (resolved) or lies inside it.
bool path_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace wyk::backend
