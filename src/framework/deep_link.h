#pragma once
// URL scheme registration for this user (a .desktop file with MimeType=x-scheme-handler/<scheme>, made the
// default handler through xdg-mime) and the URLs this process was started with.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyk::fw {

// Whether a path can stand in an Exec value as it is. Simple launchers (xdg-open outside a desktop
// environment) take the value's first word literally, quotes and escapes included.
bool exec_path_needs_no_quoting(const std::string& path);
// The Exec value for the program, then %u: the path as it is when it needs no quoting, else quoted and
// escaped by the desktop entry rules. None when the path cannot be written in a desktop entry (a line break).
std::optional<std::string> desktop_exec_line(const std::filesystem::path& exe);
// The program the entry runs: the executable when its path needs no quoting, else a symbolic link to it
// at <launcher_dir>/<name> (made or pointed anew here) when that path needs none; else the executable.
std::filesystem::path entry_program(const std::filesystem::path& exe, const std::filesystem::path& launcher_dir,
                                    const std::string& name, std::string* error);
std::string desktop_entry_text(const std::string& app_name, const std::string& exec_line,
                               const std::vector<std::string>& schemes);

// Writes <user data dir>/applications/<desktop_id> and makes it the default handler of each scheme.
// An error text on failure. Nothing is rewritten or re-registered when already in place.
std::optional<std::string> register_url_schemes(const std::string& desktop_id, const std::string& app_name,
                                                const std::filesystem::path& exe,
                                                const std::vector<std::string>& schemes);

// The process's arguments, remembered at start.
void set_launch_args(std::vector<std::string> args);
// The arguments (after the program) whose scheme is one of `schemes`, as the JSON text of an array.
std::optional<std::string> launch_urls_payload(const std::vector<std::string>& schemes);

}  // namespace wyk::fw
