#pragma once
// Where things live on this system: XDG folders and the running executable.
#include <filesystem>
#include <optional>

namespace wyk::platform {

// $XDG_CONFIG_HOME or ~/.config.
std::optional<std::filesystem::path> user_config_dir();
// The XDG desktop folder (xdg-user-dirs), falling back to ~/Desktop.
std::optional<std::filesystem::path> desktop_dir();
// /proc/self/exe resolved.
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> home_dir();

}  // namespace wyk::platform
