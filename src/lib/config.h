#pragma once
// The application context: identity, content security policy, plug-in settings, package and the
// permission list of the framework commands. Built once from constants and read-only afterwards.
#include "build_settings.h"
#include "framework/semver.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wyk {

inline constexpr std::string_view kProductName = "WYK";
inline constexpr std::string_view kIdentifier = "com.orvik.wyk";
inline constexpr std::string_view kAssetScheme = "wykapp";
inline constexpr std::string_view kAssetOrigin = "wykapp://localhost";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";
inline constexpr std::string_view kAppVersion = build::kVersion;

using SemVer = fw::SemVer;

struct AppPackage {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allow, deny;
};

struct PluginPermissions {
    std::vector<std::string> default_set;
    std::map<std::string, PermissionEntry> permissions;
};

struct CommandGrant {
    bool local_origin = true;
    std::vector<std::string> windows;
};

struct CommandPermissions {
    std::map<std::string, PluginPermissions> catalogue;       // plug-in key -> entries
    std::map<std::string, std::vector<CommandGrant>> grants;  // "plugin:window|set_size" -> grants
    std::map<std::string, std::vector<CommandGrant>> denials;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::string csp;
    nlohmann::json plugins;  // "deep-link", "shell", "updater"
};

struct AppContext {
    AppConfig config;
    AppPackage package;
    CommandPermissions permissions;
};

// Builds the context from constants. The updater's manifest address and public key are build settings
// (empty: no updater); WYK_UPDATE_ENDPOINT and WYK_UPDATE_PUBKEY override them.
AppContext build_app_context();

// The configured policy text.
const std::string& content_security_policy();

// Null when allowed; otherwise the refusal text "Command <key> not allowed by ACL".
std::optional<std::string> check_command_allowed(const CommandPermissions& perms, std::string_view key,
                                                 std::string_view window_label, bool local_origin);

// The shell plug-in's open pattern: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
// A mail link names one address and at most a plain subject and body; any other field is refused.
bool shell_open_allowed(std::string_view target);

}  // namespace wyk
