#pragma once
// URL scheme registration for this user (a .desktop file with MimeType=x-scheme-handler/<scheme>, made the
// default handler through xdg-mime) and the URLs this process was started with.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyk::fw {

// The Exec value for the executable: the path quoted and escaped by the desktop entry rules, then %u.
// None when the path cannot be written in a desktop entry (a line break in it).
std::optional<std::string> desktop_exec_line(const std::filesystem::path& exe);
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
