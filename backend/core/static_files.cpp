/*
 * Maps a request path to a file under one root folder and picks its content type from the
 * extension. resolve_static resolves both root and request to real locations before comparing
 * them, then tries the file, a folder's index.html and finally the root index.html. Neither
 * function keeps state between calls, apart from a constant type table.
 */
#include "core/static_files.h"

#include <algorithm>
#include <map>

#include "core/http_types.h"

namespace wyk::backend {

std::optional<std::filesystem::path> resolve_static(const std::filesystem::path& root, std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return std::nullopt;
    // Leading slashes must go: joining base with an absolute path such as "/etc" would discard
    // base.
    std::string rel(path);
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    // System calls end a path at the first NUL, so the file opened could differ from the path
    // checked.
    if (rel.find('\0') != std::string::npos) return std::nullopt;
    fs::path candidate = fs::weakly_canonical(base / rel, ec);
    if (ec) return std::nullopt;
    // Compares whole path components, not characters: with root /srv/web, the candidate
    // /srv/web2/a stops matching at "web2", though a plain string prefix test would accept it.
    auto [end, _] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
    if (end != base.end()) return std::nullopt;  // outside root
    if (fs::is_regular_file(candidate, ec)) return candidate;
    // "/docs" gives docs/index.html when that exists, and an empty path or "/" gives the root's
    // own index.html.
    if (fs::is_directory(candidate, ec) && fs::is_regular_file(candidate / "index.html", ec))
        return candidate / "index.html";
    // A missing file with an extension is a missing asset, not a page route.
    if (fs::path(rel).has_extension()) return std::nullopt;
    // A path such as "/settings/profile" that matches no file ends here, so a reload of a page
    // route still loads the page.
    fs::path index = base / "index.html";
    if (fs::is_regular_file(index, ec)) return index;
    return std::nullopt;
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                             {".js", "text/javascript; charset=utf-8"},
                                                             {".mjs", "text/javascript; charset=utf-8"},
                                                             {".css", "text/css; charset=utf-8"},
                                                             {".json", "application/json"},
                                                             {".svg", "image/svg+xml"},
                                                             {".png", "image/png"},
                                                             {".jpg", "image/jpeg"},
                                                             {".jpeg", "image/jpeg"},
                                                             {".gif", "image/gif"},
                                                             {".webp", "image/webp"},
                                                             {".ico", "image/x-icon"},
                                                             {".woff", "font/woff"},
                                                             {".woff2", "font/woff2"},
                                                             {".ttf", "font/ttf"},
                                                             {".otf", "font/otf"},
                                                             {".wasm", "application/wasm"},
                                                             {".txt", "text/plain; charset=utf-8"},
                                                             {".map", "application/json"},
                                                             {".mp3", "audio/mpeg"},
                                                             {".wav", "audio/wav"},
                                                             {".webm", "video/webm"},
                                                             {".mp4", "video/mp4"}};
    // Only the last extension counts: "app.js.map" looks up ".map" and gets application/json.
    // Unknown or absent extensions are served as plain bytes.
    auto it = types.find(to_lower(file.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

}  // namespace wyk::backend
