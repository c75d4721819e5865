#pragma once
// Checks on short texts that arrive in paths and bodies of the routes.
#include <cctype>
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

// Valid UTF-8 (no overlong forms, no surrogates) without control characters (C0, DEL, C1).
inline bool plain_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        size_t n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 ? 1 : 0;
        if (n == 0 || c > 0xf4 || i + n >= s.size()) return false;
        char32_t cp = c & (0x3f >> n);
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if (cp >= 0x80 && cp <= 0x9f) return false;
        i += n + 1;
    }
    return true;
}

// The text without leading and trailing blanks (space, tab, CR, LF).
inline std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return "";
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// An id a client put in a path or body: 1 to 64 letters, digits, "-" or "_"; 400 "Invalid {what} id" otherwise.
inline void check_id(const std::string& id, const char* what) {
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (!ok) throw HttpError(400, std::string("Invalid ") + what + " id");
}

}  // namespace wyk::backend
