#pragma once
// The settings object kept in the store under "settings".
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend {

inline constexpr size_t kMaxPathBytes = 4096;

// Why a folder path from outside is refused (empty, too long, a NUL, neither absolute nor "~/..."), or nothing.
std::optional<std::string> folder_path_error(const std::string& path);

// The extra allowed folders travel and are stored as one text, the paths joined by ",". A list is taken too;
// a folder of it that holds a comma is refused, since the text could not keep it.
std::optional<std::string> allowed_folders_error(const json& value);
// The list (or text) as the stored text.
std::string allowed_folders_text(const json& value);
// The folders of the text: pieces that are empty or blanks only are dropped, the others kept as written.
std::vector<std::string> split_folder_text(const std::string& text);

// The error text for a patch the stand-in refuses (not an object, a read-only field, a wrong type or value),
// or nothing when it may be applied.
std::optional<std::string> validate_settings_patch(const json& patch);
// The stored settings with the patch merged in (a null value removes a field).
json merge_settings(json stored, const json& patch);
// The stored settings plus the read-only fields the stand-in computes.
json settings_view(App& app);
// Applies a validated patch in one transaction and answers the merged view.
json patch_settings(App& app, const json& patch);

// A path with a leading "~" or "~/" taken from HOME.
std::filesystem::path expand_home(const std::string& path);
// The folders the stand-in may read: the workspace folder (the default one while the settings name none) and
// the extra allowed folders of the settings.
std::vector<std::filesystem::path> allowed_folders(App& app);
// Whether the settings give full file-system access (the home folder is readable too).
bool full_file_access(App& app);
// The folders the agent and the path picker may reach, resolved: the workspace, the extra allowed folders and,
// with full access, the home folder. Missing ones are left out, and so is a folder inside another one.
std::vector<std::filesystem::path> access_roots(App& app);
// Whether `path` (resolved) is one of the roots or lies inside one.
bool inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);
// Whether the user asked to approve terminal commands: true unless the settings say false (absent asks).
bool terminal_needs_approval(App& app);
// Whether the user wants to approve the agent's plans ("plan_approvals"; absent means yes).
bool plan_needs_approval(App& app);
// Whether AI-powered search is switched on ("ai_search_enabled"; absent means no).
bool ai_search_enabled(App& app);
// An absolute path (or "~/...") the pages and the chat may read, links followed: inside the workspace, the
// extra allowed folders, the projects or slides roots, or, with full access, the home folder. The resolved
// file; 400 for a path of the wrong form or not a file, 404 when missing, 403 outside those folders.
std::filesystem::path readable_file(App& app, const std::string& given);
// Whether the interface speaks French: the settings' language, or for "system" the process's locale.
bool interface_in_french(App& app);
// A text for the user made outside any request (the agent's messages, a channel's replies) in the interface's
// language: the French of the one catalogue (core/language.h) when it speaks French.
std::string in_interface_language(App& app, std::string_view english);

// The browser "system" opens web addresses with: the program of $BROWSER's first entry that names one, else the desktop's
// default handler of https as `default_handler` names it ("chromium.desktop" -> "chromium"); empty when none.
std::string resolved_browser(const char* browser_env, const std::function<std::string()>& default_handler);

}  // namespace wyk::backend
