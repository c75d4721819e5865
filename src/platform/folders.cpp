/*
 * Asks GLib for the user's folders and the kernel for the program's own path, giving nullopt
 * instead of an empty path when there is no answer.
 */
#include "folders.h"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

namespace wyk::platform {

std::optional<std::filesystem::path> home_dir() {
    if (const char* h = g_get_home_dir(); h && *h) return std::filesystem::path(h);
    return std::nullopt;
}

std::optional<std::filesystem::path> user_config_dir() {
    if (const char* d = g_get_user_config_dir(); d && *d) return std::filesystem::path(d);
    return std::nullopt;
}

std::optional<std::filesystem::path> desktop_dir() {
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); d && *d) return std::filesystem::path(d);
    // GLib can give null when no desktop folder is configured, so the home folder is the base
    // then.
    if (auto h = home_dir()) return *h / "Desktop";
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // The error_code overload reports a failed read here instead of throwing.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace wyk::platform
