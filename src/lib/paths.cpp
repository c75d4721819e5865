/*
 * Derives the application data and resource folders from platform lookups. A failed lookup is
 * passed on as nullopt, and the joined path is returned without a check here that it exists.
 */
#include "paths.h"

#include "config.h"
#include "platform/folders.h"
#include "state.h"

namespace wyk {

std::optional<std::filesystem::path> resolve_app_data_dir() {
    auto base = platform::user_config_dir();
    if (!base) return std::nullopt;
    return *base / std::string(kIdentifier);
}

std::optional<std::filesystem::path> resolve_resource_dir() {
    auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path() / "bundled-resources";
}

std::optional<std::filesystem::path> current_app_data_dir() {
    if (auto dir = APP_DATA_DIR.get()) return dir;
    return resolve_app_data_dir();
}

}  // namespace wyk
