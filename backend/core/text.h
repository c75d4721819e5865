#pragma once
// Text helpers: checks on short texts that arrive in paths and bodies, trimming, escaping and encoding,
// random text.
#include <optional>
#include <string>
#include <string_view>

namespace wyk::backend {

// Valid UTF-8 (no overlong forms, no surrogates) without control characters (C0, DEL, C1).
bool plain_text(std::string_view s);

// An id a client put in a path or body: 1 to 64 letters, digits, "-" or "_"; 400 "Invalid {what} id" otherwise.
void check_id(const std::string& id, const char* what);

// Blanks trim() takes off: space, tab, CR and LF.
inline constexpr std::string_view kBlanks = " \t\r\n";
// All of ASCII's white space, as isspace() answers it: the blanks, form feed and vertical tab.
inline constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";

// The text without leading and trailing blanks.
std::string trim(std::string_view s, std::string_view blanks = kBlanks);
// The same as a view into `s`, for parsers that keep reading the text it points into.
std::string_view trim_view(std::string_view s, std::string_view blanks = kBlanks);
// The text without leading blanks (trailing ones stay).
std::string trim_start(std::string_view s, std::string_view blanks = kBlanks);

std::string html_escape(std::string_view text);
// A short plain excerpt of a text from outside (an error body, a server's message): markup and control
// characters out, blanks collapsed, cut to `limit` bytes on a character boundary with "…" after.
std::string plain_excerpt(std::string_view text, size_t limit = 200);
// Percent-encodes all but letters, digits and "-", "_", ".", "~".
std::string url_encode(std::string_view text);

std::string to_base64(std::string_view bytes);
// Nothing when the text is not Base64.
std::optional<std::string> from_base64(std::string_view text);

// Random bytes as lowercase hex.
std::string random_hex(size_t bytes);
// Random text from the URL-safe alphabet.
std::string random_urlsafe(size_t length);

}  // namespace wyk::backend
