#include "core/language.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/text.h"

namespace wyk::backend {

namespace {

constexpr std::string_view kHole = "{}";
// A varying part is looked up again only when it is this short: a known text inside a refusal (a system's reason,
// a nested refusal) is; a long part is a program's output or a peer's text, kept as it came, and looking it up
// level by level would cost time growing with the square of its length.
constexpr size_t kMaxNestedText = 512;

// A row with holes, split at them: the text must start with the first piece, end with the last one and hold
// the others in order between them.
struct Pattern {
    std::vector<std::string_view> pieces;
    std::string_view french;
    size_t fixed = 0;  // bytes of the pieces, so that the most specific row is tried first
};

std::vector<std::string_view> split_at_holes(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (size_t at; (at = text.find(kHole)) != std::string_view::npos; text.remove_prefix(at + kHole.size()))
        pieces.push_back(text.substr(0, at));
    pieces.push_back(text);
    return pieces;
}

struct Catalogue {
    std::unordered_map<std::string_view, std::string_view> exact;
    std::vector<Pattern> patterns;

    Catalogue() {
        size_t count = 0;
        const Phrase* rows = french_phrases(&count);
        for (size_t i = 0; i < count; ++i) {
            if (rows[i].english.find(kHole) == std::string_view::npos) {
                exact.emplace(rows[i].english, rows[i].french);
                continue;
            }
            Pattern p{split_at_holes(rows[i].english), rows[i].french};
            for (auto piece : p.pieces) p.fixed += piece.size();
            if (p.fixed > 0) patterns.push_back(std::move(p));  // a part is then shorter than the whole
        }
        std::stable_sort(patterns.begin(), patterns.end(),
                         [](const Pattern& a, const Pattern& b) { return a.fixed > b.fixed; });
    }

    // The varying parts of `text` when it has the pattern's form; the shortest parts win, but the last piece
    // is matched at the end.
    static bool match(const Pattern& p, std::string_view text, std::vector<std::string_view>& parts) {
        parts.clear();
        const auto& pieces = p.pieces;
        if (text.size() < p.fixed || text.substr(0, pieces.front().size()) != pieces.front()) return false;
        std::string_view last = pieces.back();
        if (text.substr(text.size() - last.size()) != last) return false;
        size_t at = pieces.front().size();
        const size_t end = text.size() - last.size();
        for (size_t i = 1; i + 1 < pieces.size(); ++i) {
            size_t found = text.find(pieces[i], at);
            if (found == std::string_view::npos || found + pieces[i].size() > end) return false;
            parts.push_back(text.substr(at, found - at));
            at = found + pieces[i].size();
        }
        if (at > end) return false;
        parts.push_back(text.substr(at, end - at));
        return true;
    }

    std::string french(std::string_view text) const {
        if (auto it = exact.find(text); it != exact.end()) return std::string(it->second);
        std::vector<std::string_view> parts;
        for (const auto& p : patterns) {
            if (!match(p, text, parts)) continue;
            std::string out;
            std::string_view rest = p.french;
            for (auto part : parts) {
                size_t hole = rest.find(kHole);
                if (hole == std::string_view::npos) break;
                // a varying part may itself be a known text (a system's reason, a nested refusal)
                out.append(rest.substr(0, hole)).append(part.size() <= kMaxNestedText ? french(part) : std::string(part));
                rest.remove_prefix(hole + kHole.size());
            }
            return out.append(rest);
        }
        return std::string(text);
    }
};

const Catalogue& catalogue() {
    static const Catalogue c;
    return c;
}

}  // namespace

bool asks_french(const Request& req) {
    std::string value = req.header("accept-language");
    std::string first = trim(std::string_view(value).substr(0, value.find_first_of(",;")));
    std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
    return first == "fr" || first.rfind("fr-", 0) == 0 || first.rfind("fr_", 0) == 0;
}

std::string french_text(std::string_view english) { return catalogue().french(english); }

std::string localized(const Request& req, std::string_view english) {
    return asks_french(req) ? french_text(english) : std::string(english);
}

void localize_error_member(const Request& req, json& answer) {
    if (!answer.is_object()) return;
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) *error = localized(req, error->get<std::string>());
}

}  // namespace wyk::backend
