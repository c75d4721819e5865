/*
 * Checks, cleans and encodes short strings, and makes random ones. The checks differ in how they
 * report: plain_text answers with a bool, while check_id throws an HttpError that becomes the 400
 * answer. The escaping and encoding functions work byte by byte and build a new string, whereas
 * trim_view returns a view that lives no longer than the text it was cut from. Base64, hex and
 * randomness come from libsodium, and the random functions run init_sodium first.
 */
#include "core/text.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

#include "core/http_types.h"

namespace wyk::backend {

namespace {
// The static is set once, on the first call, even when threads race for it. sodium_init gives 0 on
// success, 1 when already done and -1 on failure, and after a failure each later call throws too.
void init_sodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

bool plain_text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        // Number of continuation bytes the lead byte asks for. Bytes 0x80 to 0xc1 give 0 and are
        // refused: they are stray continuations or could only start an overlong two-byte form.
        size_t n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc2 ? 1 : 0;
        // The i + n test refuses a sequence cut off by the end of the text before the loop below
        // reads past it.
        if (n == 0 || c > 0xf4 || i + n >= s.size()) return false;
        // Keeps the payload bits of the lead byte: the mask is 0x1f, 0x0f or 0x07 for n = 1, 2 or
        // 3. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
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

void check_id(const std::string& id, const char* what) {
    bool ok = !id.empty() && id.size() <= 64;
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 0x7f can be.
    for (char c : id) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (!ok) throw HttpError(400, std::string("Invalid ") + what + " id");
}

std::string_view trim_view(std::string_view s, std::string_view blanks) {
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    // A non-blank exists here, so find_last_not_of cannot miss. For "  ab " b is 2 and the last
    // hit 3, giving length 2.
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string trim(std::string_view s, std::string_view blanks) { return std::string(trim_view(s, blanks)); }

std::string trim_start(std::string_view s, std::string_view blanks) {
    size_t b = s.find_first_not_of(blanks);
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string plain_excerpt(std::string_view text, size_t limit) {
    std::string out;
    bool in_tag = false, space = false;
    for (unsigned char c : text) {
        if (out.size() > limit) break;  // enough read to know it is cut
        if (c == '<') in_tag = true;
        if (in_tag) {
            // A tag counts as a blank, so words on either side of it stay apart: "a<br>b" gives "a
            // b". A "<" that is never closed drops the rest of the text.
            if (c == '>') in_tag = false, space = true;
            continue;
        }
        if (c < 0x20 || c == 0x7f || c == ' ') {
            space = true;
            continue;
        }
        // A pending blank is written only ahead of a visible byte, which collapses runs and leaves
        // none at either end.
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.push_back(static_cast<char>(c));
    }
    if (out.size() <= limit) return out;
    // Steps back while the first byte to be dropped is a continuation byte. With limit 4, "abcé"
    // has its second é byte at index 4, so cut becomes 3 and the result is "abc…". The ellipsis
    // comes on top of the limit.
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "…";
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string url_encode(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first, then low half: byte 0xC3 becomes "%C3". The unsigned loop variable
            // keeps both indexes within 0 to 15.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    // Room for three bytes per four characters plus a spare group for a remainder; len then tells
    // how much was really decoded.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string random_hex(size_t bytes) {
    init_sodium();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a terminating NUL, hence the extra byte that pop_back removes.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

std::string random_urlsafe(size_t length) {
    init_sodium();
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    std::string out;
    // The alphabet has 64 characters, so the index runs from 0 to 63 and each character carries 6
    // random bits.
    for (size_t i = 0; i < length; ++i) out.push_back(alphabet[randombytes_uniform(64)]);
    return out;
}

}  // namespace wyk::backend
