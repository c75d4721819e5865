/*
 * Builds the environment for a child process by copying only the entries whose names are on a
 * fixed list or start with a known prefix. child_environment() makes the strings and
 * environment_pointers() then turns them into the null-terminated array that exec and spawn take.
 * The pointers borrow from the strings, so the first result has to outlive the second.
 */
#include "core/child_env.h"

#include <algorithm>
#include <iterator>
#include <string_view>

extern char** environ;

namespace wyk::backend {

namespace {

// clang-format off
constexpr std::string_view kOrdinary[] = {
    // the system and the user
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "HOSTNAME", "MAIL", "TZ", "TMPDIR", "TMP", "TEMP", "LANG", "LANGUAGE",
    // the terminal and the user's programs
    "TERM", "COLORTERM", "EDITOR", "VISUAL", "PAGER", "BROWSER",
    // the display, the desktop and the session
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK", "DESKTOP_SESSION",
    "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "MATE_DESKTOP_SESSION_ID",
    // proxies and certificates
    "http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY",
    "ALL_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE",
    "NODE_EXTRA_CA_CERTS",
    // tool chains
    "JAVA_HOME", "GOPATH", "GOROOT", "GOBIN", "GOPROXY", "CARGO_HOME", "RUSTUP_HOME", "NVM_DIR", "NODE_PATH",
    "PNPM_HOME", "BUN_INSTALL", "DENO_DIR", "PYENV_ROOT", "PYTHONPATH", "PYTHONUSERBASE", "VIRTUAL_ENV",
    "CONDA_PREFIX", "GEM_HOME", "GEM_PATH", "ANDROID_HOME", "ANDROID_SDK_ROOT", "DOTNET_ROOT", "LD_LIBRARY_PATH",
    "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH", "MANPATH", "INFOPATH", "CC", "CXX",
};
// clang-format on

// Families of ordinary variables: the locale categories and the desktop's folders.
constexpr std::string_view kOrdinaryPrefixes[] = {"LC_", "XDG_"};

// Matching is exact and case-sensitive, which is why the proxy names are listed in both cases. A
// name that is not recognised is left out, so a new variable reaches children only once it is
// added here.
bool ordinary_variable(std::string_view name) {
    if (name.empty()) return false;
    if (std::find(std::begin(kOrdinary), std::end(kOrdinary), name) != std::end(kOrdinary)) return true;
    // Something must follow the prefix: "LC_ALL" passes, "LC_" alone does not.
    return std::any_of(std::begin(kOrdinaryPrefixes), std::end(kOrdinaryPrefixes),
                       [&](std::string_view p) { return name.size() > p.size() && name.substr(0, p.size()) == p; });
}

}  // namespace

std::vector<std::string> child_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The first "=" ends the name, so a value may hold more of them; an entry without one is
        // dropped.
        size_t eq = entry.find('=');
        if (eq != std::string_view::npos && ordinary_variable(entry.substr(0, eq))) out.emplace_back(entry);
    }
    return out;
}

// Adding to, removing from or editing entries afterwards can leave these pointers dangling.
std::vector<char*> environment_pointers(std::vector<std::string>& entries) {
    std::vector<char*> out;
    out.reserve(entries.size() + 1);
    for (auto& s : entries) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace wyk::backend
