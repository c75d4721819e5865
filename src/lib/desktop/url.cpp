/*
 * Splits an absolute URL into its parts, normalises them and can write them back as text. Parsing
 * cleans the input, reads the scheme, cuts the fragment and query off the end, then reads the
 * authority and finally the path. Whether the scheme is special steers most later choices:
 * backslashes as slashes, the need for a host, default ports and the stricter host rules. Each
 * part is percent-encoded with its own character set as it is stored, so serialising joins the
 * stored parts without encoding again.
 */
#include "url.h"

#include <algorithm>
#include <cctype>

namespace wyk {
namespace {

bool is_special(const std::string& s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Matches controls, DEL and each byte above it, so all bytes of a multi-byte UTF-8 character get
// encoded. The sets below build on this one.
bool c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool fragment_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(unsigned char c) { return c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
// The range from '[' to ']' also takes in the backslash between them.
bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
           c == '|';
}

// Writes each byte in the set as % and two upper-case hex digits: the bytes C3 A9 become "%C3%A9".
// None of the sets used here contains '%', so escapes already in the input stay as they are and
// are not encoded twice.
template <typename Set>
std::string encode(std::string_view in, Set set) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size());
    // Read as unsigned so that c >> 4 stays within 0 to 15; a negative char would index outside
    // the digit table.
    for (unsigned char c : in) {
        if (set(c)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

std::string lower_ascii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Dots count in escaped form too, in either letter case, so "%2E" cannot slip through as an
// ordinary segment.
bool single_dot(std::string_view s) { return s == "." || lower_ascii(std::string(s)) == "%2e"; }
bool double_dot(std::string_view s) {
    const std::string l = lower_ascii(std::string(s));
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Checks a host and stores its normal form; out is written only when the result is true.
bool parse_host(std::string_view in, bool special, std::string& out) {
    if (!in.empty() && in.front() == '[') {
        // A bracketed host is checked by characters alone: hex digits, ':' and '.'. "[::1]" passes
        // with its brackets kept, while "[]" is too short.
        if (in.back() != ']' || in.size() < 3) return false;
        for (char c : in.substr(1, in.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
        out = lower_ascii(std::string(in));
        return true;
    }
    if (!special) {
        for (unsigned char c : in)
            if (forbidden_host(c)) return false;
        out = encode(in, c0_set);
        return true;
    }
    // Special schemes: ASCII hosts only, lower-cased.
    if (in.empty()) return false;
    // '%' is refused because hosts are not percent-decoded here.
    for (unsigned char c : in)
        if (forbidden_host(c) || c < 0x20 || c >= 0x7F || c == '%') return false;
    out = lower_ascii(std::string(in));
    return true;
}

}  // namespace

// Puts a slash before each segment, so an empty last segment yields the trailing slash: "a" and ""
// give "/a/". No segments give an empty path.
std::string Url::path() const {
    if (opaque_path) return opaque;
    std::string p;
    for (const auto& s : segments) p += "/" + s;
    return p;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += opaque;
    } else {
        // Without a host, a path starting with an empty segment would begin with "//" and be read
        // back as an authority. Segments "" and "x" are therefore written as "wyk:/.//x", and
        // parsing drops the dot again.
        if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
        out += path();
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Returns nothing for input without a scheme, so relative references are refused, and for a bad
// host or port.
std::optional<Url> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    // The views used below point into this copy, so it has to stay alive and unchanged until the
    // function returns.
    std::string input;
    input.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

    Url u;
    if (input.empty() || !std::isalpha(static_cast<unsigned char>(input[0]))) return std::nullopt;
    size_t i = 1;
    while (i < input.size() && (std::isalnum(static_cast<unsigned char>(input[i])) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i >= input.size() || input[i] != ':') return std::nullopt;
    u.scheme = lower_ascii(input.substr(0, i));
    const bool special = is_special(u.scheme);
    std::string_view rest = std::string_view(input).substr(i + 1);

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    // Fragment and query come off the end first; what is left is authority and path.
    if (auto h = rest.find('#'); h != std::string_view::npos) {
        u.fragment = encode(rest.substr(h + 1), fragment_set);
        rest = rest.substr(0, h);
    }
    std::optional<std::string_view> raw_query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        raw_query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    bool has_authority = false;
    if (special && u.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view auth = rest.substr(0, end);
        rest = rest.substr(end);
        bool credentials = false;
        // The last '@' ends the credentials; earlier ones are encoded into them, so "a@b@h" gives
        // user name "a%40b" and host "h".
        if (auto at = auth.rfind('@'); at != std::string_view::npos) {
            std::string_view info = auth.substr(0, at);
            auth = auth.substr(at + 1);
            credentials = true;
            auto colon = info.find(':');
            u.username = encode(info.substr(0, colon), userinfo_set);
            if (colon != std::string_view::npos) u.password = encode(info.substr(colon + 1), userinfo_set);
            if (auth.empty()) return std::nullopt;
        }
        std::string_view host_part = auth;
        std::optional<std::string_view> port_part;
        const size_t bracket = auth.rfind(']');
        const size_t colon = auth.rfind(':');
        // A colon counts as the port separator only after the closing bracket, which keeps the
        // colons of "[::1]" in the host.
        if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            host_part = auth.substr(0, colon);
            port_part = auth.substr(colon + 1);
        }
        // A colon with nothing after it is accepted and leaves the port unset.
        if (port_part && !port_part->empty()) {
            uint32_t port = 0;
            for (char c : *port_part) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + static_cast<uint32_t>(c - '0');
                // Checked after every digit, so the value never exceeds 655359 and a long run of
                // digits cannot overflow.
                if (port > 65535) return std::nullopt;
            }
            u.port = static_cast<uint16_t>(port);
        }
        if (host_part.empty() && (credentials || (port_part && !port_part->empty()))) return std::nullopt;
        if (host_part.empty() && special && u.scheme != "file") return std::nullopt;
        std::string host;
        if (!host_part.empty() && !parse_host(host_part, special, host)) return std::nullopt;
        u.host = host;
        if (special && u.port) {
            const int def = u.scheme == "http" || u.scheme == "ws"     ? 80
                            : u.scheme == "https" || u.scheme == "wss" ? 443
                            : u.scheme == "ftp"                        ? 21
                                                                       : -1;
            if (def == *u.port) u.port.reset();
        }
    } else if (special) {
        u.host = "";  // file: without an authority
    }

    // With no authority and no leading slash, a non-special URL keeps its path as one string
    // without resolving dots: "wyk:a/../b" stays as written.
    if (!has_authority && !special && (rest.empty() || !is_slash(rest.front()))) {
        u.opaque_path = true;
        u.opaque = encode(rest, c0_set);
    } else if (!rest.empty() || special) {
        // Hierarchical path: segments after each slash, dot segments resolved.
        if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        for (;;) {
            size_t end = 0;
            while (end < rest.size() && !is_slash(rest[end])) ++end;
            const std::string_view seg = rest.substr(0, end);
            const bool last = end >= rest.size();
            if (double_dot(seg)) {
                // ".." above the root has nothing to remove and is ignored.
                if (!u.segments.empty()) u.segments.pop_back();
                // A dot segment in last place leaves an empty segment, so the path ends in a
                // slash: "/a/b/.." becomes "/a/".
                if (last) u.segments.emplace_back();
            } else if (single_dot(seg)) {
                if (last) u.segments.emplace_back();
            } else {
                u.segments.push_back(encode(seg, path_set));
            }
            if (last) break;
            rest = rest.substr(end + 1);
        }
    }
    if (raw_query) u.query = encode(*raw_query, special ? special_query_set : query_set);
    return u;
}

}  // namespace wyk
