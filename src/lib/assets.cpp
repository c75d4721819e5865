/*
 * Answers a URL from a table of Brotli-compressed files held in memory. resolve_asset turns the
 * URL into a key, looks it up with fallbacks, unpacks the entry, and settles its content type and,
 * for pages, its content security policy. The path exists in two forms: the normalised key, used
 * for lookup, and the path as requested, used for the type and error texts. Nothing here writes to
 * the table, whose entries must be sorted by key.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace wyk {
namespace {

// Decodes %XX and leaves a malformed escape as it stands: %41 becomes A, while %4 and %zz pass
// through unchanged.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitize_utf8(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        // Each following byte must have the form 10xxxxxx. On failure only the lead byte is
        // replaced and the scan resumes at the next, so C3 41 gives U+FFFD and then A.
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// `suffix` must be lower case, since only the characters of `s` are lowered.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

// Guesses the type from the first bytes; HTML is recognised by its doctype, after leading white
// space and in either case. Other content gives nullopt, and content_type_for falls back to the
// extension.
std::optional<std::string> sniff(std::string_view b) {
    auto starts = [&](std::string_view sig) { return b.substr(0, sig.size()) == sig; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (starts("%PDF-")) return "application/pdf";
    if (starts("wOFF")) return "font/woff";
    if (starts("wOF2")) return "font/woff2";
    std::string_view t = b;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    std::string head(t.substr(0, 15));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    if (head.starts_with("<!doctype html")) return "text/html";
    return std::nullopt;
}

}  // namespace

const AssetEntry* find_asset(const AssetTable& t, std::string_view key) {
    auto* end = t.entries + t.count;
    // Binary search: the entries must be in ascending byte order of key, or present assets are
    // missed.
    auto* it = std::lower_bound(t.entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it != end && it->key == key) return it;
    return nullptr;
}

std::string asset_key_for_url(std::string_view url, std::string* requested_path) {
    // Drop scheme and host.
    std::string_view path = url;
    if (auto s = path.find("://"); s != std::string_view::npos) {
        path.remove_prefix(s + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    // Cut before decoding, so an escaped %3F stays part of the name instead of starting a query.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string decoded = sanitize_utf8(percent_decode(path));
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);
    if (requested_path) *requested_path = decoded;
    std::string key;
    size_t start = 0;
    // Rebuilds the path with one slash before each component, dropping empty and "." ones and
    // taking a backslash as a separator too: a//./b becomes /a/b. A ".." is kept as an ordinary
    // name. After the last component, start passes the size and ends the loop.
    while (start <= decoded.size()) {
        size_t end = decoded.find_first_of("/\\", start);
        if (end == std::string::npos) end = decoded.size();
        std::string_view comp(decoded.data() + start, end - start);
        if (!comp.empty() && comp != ".") {
            key.push_back('/');
            key.append(comp);
        }
        start = end + 1;
    }
    if (key.empty()) key = "/";
    return key;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    // SVG skips the sniffing and goes by its extension alone.
    if (!ends_with_ci(path, ".svg")) {
        if (auto t = sniff(bytes); t && *t != "text/plain") return *t;
    }
    auto dot = path.rfind('.');
    auto slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: v1.2/readme has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<const char*, const char*> table[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
        // Fonts and WebAssembly are bundled with the interface; WebKit needs their real types.
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"png", "image/png"},
    };
    for (auto& [e, t] : table)
        if (ext == e) return t;
    return "text/html";
}

// Gives the policy's script-src the source 'self' and the table's script hashes. A policy without
// one gets a new directive at the end, as browsers would otherwise judge scripts by default-src,
// without the hashes. So default-src 'none' becomes default-src 'none'; script-src 'self' followed
// by the hashes.
std::string page_policy(const std::string& policy, const AssetTable& table) {
    std::vector<std::string> directives;
    size_t start = 0;
    while (start < policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string::npos) end = policy.size();
        std::string d = policy.substr(start, end - start);
        while (!d.empty() && d.front() == ' ') d.erase(0, 1);
        while (!d.empty() && d.back() == ' ') d.pop_back();
        if (!d.empty()) directives.push_back(d);
        start = end + 1;
    }
    bool have_script = false;
    for (auto& d : directives) {
        if (!d.starts_with("script-src")) continue;
        have_script = true;
        if (d.find("'self'") == std::string::npos) d += " 'self'";
        for (size_t i = 0; i < table.script_hash_count; ++i) d += " " + std::string(table.script_hashes[i]);
    }
    if (!have_script) {
        std::string d = "script-src 'self'";
        for (size_t i = 0; i < table.script_hash_count; ++i) d += " " + std::string(table.script_hashes[i]);
        directives.push_back(d);
    }
    std::string out;
    for (size_t i = 0; i < directives.size(); ++i) {
        if (i) out += "; ";
        out += directives[i];
    }
    return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size, size_t raw_size) {
    // One allocation of the known size, one call.
    std::string out(raw_size, '\0');
    // Goes in as the room in `out` and comes back as the bytes written. Longer data fails in the
    // decoder and shorter data fails the comparison, so raw_size must be exact.
    size_t decoded = raw_size;
    if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != raw_size)
        return std::nullopt;
    return out;
}

std::variant<AssetResponse, std::string> resolve_asset(const AssetTable& table, std::string_view url,
                                                       const std::string& policy) {
    std::string requested;
    std::string key = asset_key_for_url(url, &requested);
    const AssetEntry* e = find_asset(table, key);
    // For chat the keys tried are /chat, /chat.html, /chat/index.html and last /index.html, so a
    // route without a file still gets a page. Any unknown name ends there too, and this lookup
    // fails only for a table without /index.html.
    if (!e) e = find_asset(table, key + ".html");
    if (!e) e = find_asset(table, key + "/index.html");
    if (!e) e = find_asset(table, "/index.html");
    if (!e) return "asset not found: " + requested;
    auto bytes = brotli_decompress(e->data, e->size, e->raw_size);
    if (!bytes) return "asset not found: " + requested;
    AssetResponse r;
    r.content_type = content_type_for(requested, *bytes);
    // A route path answered with the page is still the page.
    if (e->key.ends_with(".html")) {
        r.content_type = "text/html";
        r.csp = page_policy(policy, table);
    }
    // Moved last, because content_type_for reads the bytes in place above.
    r.bytes = std::move(*bytes);
    return r;
}

}  // namespace wyk
