#pragma once
// What the backend is started with: its environment, the user's settings file and the data folder.
#include "lib/state.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wyk {

// Keys whose template value replaces a differing user value.
extern const std::vector<std::string> kManagedEnvKeys;

// Settings text: "KEY=VALUE" lines; blank and "#" lines are comments; the last occurrence wins.
std::map<std::string, std::string> parse_env_text(const std::string& text);
// The keys of a settings text in the order they first appear.
std::vector<std::string> env_keys_in_order(const std::string& text);
// The user's text after merging the template in; nullopt when nothing changes.
std::optional<std::string> merge_user_env(const std::string& user_text, const std::string& template_text);

// Writes a file through a temporary name, fsync and rename; the result has mode 0600.
std::error_code write_file_atomic(const std::filesystem::path& file, const std::string& content);

// Prepares .env in the application data folder from the bundled .env.electron; the file to hand to
// the backend, or nullopt when there is none usable.
OptPath sync_user_env_file(const std::filesystem::path& resource_dir, const std::filesystem::path& app_data_dir,
                           const std::filesystem::path& log);
// Seeds data/ from the bundled copy once (never left half-copied); answers its path.
std::filesystem::path seed_data_dir(const std::filesystem::path& resource_dir,
                                    const std::filesystem::path& app_data_dir, const std::filesystem::path& log);
std::error_code copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// PATH for the child: the shell's own, then ~/.local/bin and ~/bin when they exist and are missing.
std::string backend_path_env();
std::string backend_path_env_from(const std::optional<std::string>& path, const std::optional<std::string>& home,
                                  const std::function<bool(const std::string&)>& exists);

// The inherited environment with `set` applied: replaced keys leave their old place, the set
// variables follow in their order.
std::vector<std::string> build_child_env(const std::vector<std::string>& inherited,
                                         const std::vector<std::pair<std::string, std::string>>& set);

}  // namespace wyk
