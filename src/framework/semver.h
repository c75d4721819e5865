/*
 * Reads version text into a `SemVer` and ranks two of them. `from` cuts the text from its right
 * end inwards, build part first, then pre-release, then the three numbers, and gives nothing at
 * the first piece that breaks the rules. `compare` works on the parsed fields and splits the
 * pre-release again at each call; `compare_versions` joins both steps for callers that hold plain
 * text.
 */
#pragma once
// Semantic versions ("0.6.34", "v1.2.3-beta.1+build"): reading, writing and ordering. Header-only, no GTK.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::fw {

// Decimal digits only, at most 18 of them (so the value fits without overflow).
inline bool parse_decimal(std::string_view s, uint64_t& out) {
    // Eighteen nines stay below the 64-bit limit of about 1.8e19, so the loop needs no overflow
    // check.
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
        // On a bad character `out` keeps the digits read so far: "12x" returns false with 12 in
        // it.
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;  // without the "-" and "+"

    std::string to_string() const {
        std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        if (!pre.empty()) s += "-" + pre;
        if (!build.empty()) s += "+" + build;
        return s;
    }

    // A leading "v" is allowed; numbers have at most 18 digits; identifiers are [0-9A-Za-z-], none empty.
    static std::optional<SemVer> from(std::string_view t) {
        SemVer v;
        if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
        // The build part goes first because it may hold a "-": "1.2.3+a-b" has build "a-b" and no
        // pre-release.
        if (auto plus = t.find('+'); plus != std::string_view::npos) {
            v.build = std::string(t.substr(plus + 1));
            t = t.substr(0, plus);
            if (!valid_ids(v.build)) return std::nullopt;
        }
        if (auto dash = t.find('-'); dash != std::string_view::npos) {
            v.pre = std::string(t.substr(dash + 1));
            t = t.substr(0, dash);
            if (!valid_ids(v.pre)) return std::nullopt;
        }
        size_t d1 = t.find('.');
        size_t d2 = d1 == std::string_view::npos ? d1 : t.find('.', d1 + 1);
        if (d2 == std::string_view::npos || !number(t.substr(0, d1), v.major) ||
            !number(t.substr(d1 + 1, d2 - d1 - 1), v.minor) || !number(t.substr(d2 + 1), v.patch))
            return std::nullopt;
        return v;
    }
    static bool parse(std::string_view text, SemVer& out) {
        auto v = from(text);
        if (v) out = std::move(*v);
        return v.has_value();
    }

    // Negative, 0 or positive like strcmp; build metadata does not count.
    int compare(const SemVer& o) const {
        for (auto [x, y] : {std::pair{major, o.major}, std::pair{minor, o.minor}, std::pair{patch, o.patch}})
            if (x != y) return x < y ? -1 : 1;
        // With equal numbers a release outranks its pre-releases: 1.0.0 is above 1.0.0-rc.
        if (pre.empty() || o.pre.empty()) return pre.empty() == o.pre.empty() ? 0 : pre.empty() ? 1 : -1;
        auto a = split(pre), b = split(o.pre);
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            uint64_t na, nb;
            // Numbers compare by value, so beta.2 is below beta.10; an identifier of more than 18
            // digits fails here and is compared as text.
            bool an = number(a[i], na), bn = number(b[i], nb);
            if (an && bn && na != nb) return na < nb ? -1 : 1;
            if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
            if (!an && a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
        // The shared identifiers are equal, so the longer list wins: alpha is below alpha.1.
        if (a.size() == b.size()) return 0;
        return a.size() < b.size() ? -1 : 1;
    }

private:
    static bool number(std::string_view s, uint64_t& out) { return parse_decimal(s, out); }
    static std::vector<std::string_view> split(std::string_view s) {
        std::vector<std::string_view> out;
        // Empty pieces are kept, even for empty text, which is how `valid_ids` comes to reject
        // "1.2.3-" and "1.2.3-a..b".
        for (size_t pos = 0;;) {
            size_t dot = s.find('.', pos);
            out.push_back(s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
            if (dot == std::string_view::npos) return out;
            pos = dot + 1;
        }
    }
    static bool valid_ids(std::string_view s) {
        for (auto id : split(s)) {
            if (id.empty()) return false;
            for (char c : id)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                    return false;
        }
        return true;
    }
};

// Both must parse; nothing otherwise.
inline std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = SemVer::from(a), vb = SemVer::from(b);
    if (!va || !vb) return std::nullopt;
    return va->compare(*vb);
}

}  // namespace wyk::fw
