/*
 * Gives the updater's parts one-time libsodium initialisation, strict Base64 decoding and line
 * splitting. Keys and signatures are Base64 text whose lines hold Base64 again, so their parsers
 * decode, split and decode once more.
 */
#pragma once
// Helpers the updater's parts share. No GTK here.
#include <sodium.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::fw::updater_detail {

// The static runs sodium_init once, even with several threads, and later calls repeat its result.
// An answer of 1, already initialised, counts as success.
inline bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Whitespace is ignored, but decoding must reach the end of the text: trailing garbage gives
// nothing, not a partial result.
inline std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace wyk::fw::updater_detail
