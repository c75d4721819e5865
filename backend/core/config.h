#pragma once
// Start-up settings from the environment (and, for keys the environment lacks, the settings file named
// by WYK_ENV_FILE).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace wyk::backend {

struct Config {
    std::string host = "127.0.0.1";
    uint16_t port = 18741;
    std::string token;                   // empty: development mode, no token check
    std::filesystem::path data_path;     // the SQLite store and the received streams live here
    std::filesystem::path resource_dir;  // may be empty
    std::filesystem::path env_file;      // may be empty
    std::map<std::string, std::string> env_file_values;
    bool test_hooks = false;           // WYK_TEST_HOOKS=1: test-only routes
    std::filesystem::path static_dir;  // WYK_STATIC_DIR: a built web folder served on static_port
    uint16_t static_port = 0;
    unsigned max_client_connections = 256;  // WYK_MAX_CLIENT_CONNECTIONS: open connections per client address

    // A value from the process environment, else from the settings file, else empty.
    std::string setting(const std::string& key) const;
    std::function<const char*(const char*)> getenv_fn;
};

// Reads the configuration; throws std::runtime_error with a readable text for an invalid value.
Config load_config(const std::function<const char*(const char*)>& getenv_fn);

// The settings file format: KEY=VALUE lines, "#" comments, last occurrence wins.
std::map<std::string, std::string> parse_env_text(const std::string& text);

// Parses a decimal TCP port; 0 only when allow_zero.
std::optional<uint16_t> parse_port(const std::string& text, bool allow_zero);

}  // namespace wyk::backend
