#pragma once
// URL parsing after the WHATWG URL Standard, complete for non-special schemes such as "wyk"; special schemes
// (http, https, ws, wss, ftp, file) are read without IDNA host processing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk {

struct Url {
    std::string scheme;  // lower case
    std::string username, password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    bool opaque_path = false;
    std::string opaque;                 // the path when opaque_path
    std::vector<std::string> segments;  // otherwise
    std::optional<std::string> query, fragment;

    std::string path() const;
    std::string serialize() const;
};

std::optional<Url> parse_url(std::string_view input);

}  // namespace wyk
