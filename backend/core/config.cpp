/*
 * Turns environment variables into a Config and stops start-up with an exception when a value is
 * unusable. load_config() fills the fields from the environment alone; the settings file it reads
 * is kept as a map that only setting() consults, as a fallback. An empty variable counts as unset
 * for the fields, but not in setting().
 */
#include "core/config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/text.h"

namespace wyk::backend {

namespace {
std::string env_or(const std::function<const char*(const char*)>& getenv_fn, const char* key) {
    const char* v = getenv_fn(key);
    return v ? std::string(v) : std::string();
}

// Runs only when WYK_DATA_PATH is empty, so a process without HOME can still start if either that
// or XDG_DATA_HOME is given.
std::filesystem::path default_data_path(const std::function<const char*(const char*)>& getenv_fn) {
    std::string xdg = env_or(getenv_fn, "XDG_DATA_HOME");
    if (!xdg.empty()) return std::filesystem::path(xdg) / "wyk" / "backend-data";
    std::string home = env_or(getenv_fn, "HOME");
    if (home.empty()) throw std::runtime_error("WYK_DATA_PATH is not set and HOME is unknown");
    return std::filesystem::path(home) / ".local" / "share" / "wyk" / "backend-data";
}
}  // namespace

std::map<std::string, std::string> parse_env_text(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line, kWhiteSpace);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        // Only the first "=" splits, so "A=b=c" stores "b=c" under "A". Quotes and spaces next to
        // the "=" are kept as written.
        out[t.substr(0, eq)] = t.substr(eq + 1);
    }
    return out;
}

std::optional<uint16_t> parse_port(const std::string& text, bool allow_zero) {
    // Five digits at most keep v at 99999 or below, so the sum cannot overflow before the range
    // check; "70000" gets through the loop and is rejected there. Signs and spaces fail the digit
    // test.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 65535 || (v == 0 && !allow_zero)) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::string Config::setting(const std::string& key) const {
    if (getenv_fn) {
        // A variable that is set but empty still wins here, which lets the environment blank out a
        // value from the file.
        if (const char* v = getenv_fn(key.c_str())) return v;
    }
    auto it = env_file_values.find(key);
    return it == env_file_values.end() ? std::string() : it->second;
}

Config load_config(const std::function<const char*(const char*)>& getenv_fn) {
    Config c;
    c.getenv_fn = getenv_fn;
    if (std::string host = env_or(getenv_fn, "BACKEND_HOST"); !host.empty()) c.host = host;
    if (std::string port = env_or(getenv_fn, "BACKEND_PORT"); !port.empty()) {
        // Port 0 is accepted, which asks the system for a free port when binding.
        auto p = parse_port(port, true);
        if (!p) throw std::runtime_error("BACKEND_PORT is not a valid port: " + port);
        c.port = *p;
    }
    c.token = env_or(getenv_fn, "WYK_BACKEND_TOKEN");
    std::string data = env_or(getenv_fn, "WYK_DATA_PATH");
    c.data_path = data.empty() ? default_data_path(getenv_fn) : std::filesystem::path(data);
    c.resource_dir = env_or(getenv_fn, "WYK_RESOURCE_DIR");
    c.env_file = env_or(getenv_fn, "WYK_ENV_FILE");
    if (!c.env_file.empty()) {
        std::ifstream in(c.env_file, std::ios::binary);
        // A settings file that cannot be opened is not an error; its map just stays empty.
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            c.env_file_values = parse_env_text(text.str());
        }
    }
    c.test_hooks = env_or(getenv_fn, "WYK_TEST_HOOKS") == "1";
    c.static_dir = env_or(getenv_fn, "WYK_STATIC_DIR");
    std::string static_port = env_or(getenv_fn, "WYK_STATIC_PORT");
    // The folder and its port are both given or both absent; one alone is an error, as is a path
    // that is not an existing folder.
    if (!c.static_dir.empty() || !static_port.empty()) {
        if (c.static_dir.empty() || static_port.empty())
            throw std::runtime_error("WYK_STATIC_DIR and WYK_STATIC_PORT must be set together");
        auto p = parse_port(static_port, true);
        if (!p) throw std::runtime_error("WYK_STATIC_PORT is not a valid port: " + static_port);
        if (!std::filesystem::is_directory(c.static_dir))
            throw std::runtime_error("WYK_STATIC_DIR is not a folder: " + c.static_dir.string());
        c.static_port = *p;
    }
    if (std::string cap = env_or(getenv_fn, "WYK_MAX_CLIENT_CONNECTIONS"); !cap.empty()) {
        char* end = nullptr;
        unsigned long n = std::strtoul(cap.c_str(), &end, 10);
        // *end catches trailing text such as "12x" and input with no digits at all. strtoul turns
        // "-1" into a huge number and caps overflow at its maximum, so the upper limit rejects
        // both.
        if (*end || n == 0 || n > 100000)
            throw std::runtime_error("WYK_MAX_CLIENT_CONNECTIONS must be a number from 1 to 100000: " + cap);
        c.max_client_connections = static_cast<unsigned>(n);
    }
    return c;
}

}  // namespace wyk::backend
