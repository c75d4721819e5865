/*
 * Reads the text of a URI list into local file paths. paths_from_uri_list goes through the text
 * line by line, strips the file scheme and the host, cuts a query or fragment and has decode undo
 * the percent escapes. A line that fails a step is skipped and the next one is still read, so a
 * mixed list gives the paths that could be read.
 */
#include "file_drop.h"

#include <cctype>

namespace wyk::fw {
namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool decode(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must exist: %41 turns 4 and 1 into 4 * 16 + 1 = 65, the letter A, while %4
        // at the end of the text fails.
        if (i + 2 >= in.size()) return false;
        int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return false;
        out += c;
        i += 2;
    }
    return true;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
    std::vector<std::string> paths;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.size() < 5 || !iequals(line.substr(0, 5), "file:")) continue;
        std::string_view rest = line.substr(5);
        if (rest.substr(0, 2) == "//") {
            rest.remove_prefix(2);
            size_t slash = rest.find('/');
            if (slash == std::string_view::npos) continue;
            std::string_view host = rest.substr(0, slash);
            if (!host.empty() && !iequals(host, "localhost")) continue;
            rest.remove_prefix(slash);
        }
        if (rest.empty() || rest.front() != '/') continue;
        // A query or fragment is no part of a file's path.
        if (rest.find_first_of("?#") != std::string_view::npos) rest = rest.substr(0, rest.find_first_of("?#"));
        std::string path;
        // Decoding comes after the cut, so an escaped %23 or %3F stays in the name as # or ?.
        if (!decode(rest, path)) continue;
        paths.push_back(std::move(path));
        if (end == text.size()) break;
    }
    return paths;
}

}  // namespace wyk::fw
