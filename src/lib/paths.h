#pragma once
#include <filesystem>
#include <optional>

namespace wyk {

// The XDG config folder joined with the bundle identifier.
std::optional<std::filesystem::path> resolve_app_data_dir();
// `bundled-resources` beside the executable.
std::optional<std::filesystem::path> resolve_resource_dir();
// APP_DATA_DIR once the setup step stored it, else resolve_app_data_dir().
std::optional<std::filesystem::path> current_app_data_dir();

}  // namespace wyk
