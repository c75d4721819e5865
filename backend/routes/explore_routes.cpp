// Files under the named roots ("workspace", "projects", "slides") at /explore/: listings with breadcrumbs,
// text previews, and creating, renaming, moving and deleting entries. Every path goes through confine().
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>

#include "core/files.h"
#include "core/roots.h"
#include "core/time.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// 1 MiB of a file's start is the most a preview shows.
constexpr size_t kPreviewBytes = 1 << 20;

// One entry as the lists show it, its path relative to the root so that a client can send it back.
// The error_code forms keep an entry that vanishes meanwhile from throwing; "modified" is left out
// when the time cannot be read.
json entry_json(const fs::path& root, const fs::directory_entry& e) {
    std::error_code ec;
    bool dir = e.is_directory(ec);
    json out = {{"name", e.path().filename().string()},
                {"path", relative_to(root, e.path())},
                {"is_dir", dir},
                {"extension", dir ? "" : e.path().extension().string()},
                {"size", dir ? 0 : static_cast<int64_t>(e.file_size(ec))}};
    auto t = e.last_write_time(ec);
    if (!ec) out["modified"] = iso_time(t);
    return out;
}

// Entries of a folder, folders first, then by name without regard to case; hidden names left out.
json list_folder(const fs::path& root, const fs::path& folder, bool folders_only = false) {
    std::vector<fs::directory_entry> items;
    std::error_code ec;
    // Incrementing with `ec` reports a read error instead of throwing. The loop then ends, and the
    // check below answers 404 rather than a list cut short.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // An error code of its own: a failed look at one entry must not end the whole listing.
        std::error_code tec;
        if (folders_only && !it->is_directory(tec)) continue;
        items.push_back(*it);
    }
    if (ec) throw HttpError(404, "Folder cannot be read");
    // The folder "b" with the files "c.txt" and "A.txt" comes out as b, A.txt, c.txt.
    std::sort(items.begin(), items.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        std::error_code e1, e2;
        bool da = a.is_directory(e1), db = b.is_directory(e2);
        if (da != db) return da;
        return to_lower(a.path().filename().string()) < to_lower(b.path().filename().string());
    });
    json out = json::array();
    for (const auto& e : items) out.push_back(entry_json(root, e));
    return out;
}

// One step per folder, each with the path down to it: "a/b/c" gives "a", "a/b" and "a/b/c",
// labelled a, b and c. The root itself has no step.
json breadcrumbs(const std::string& rel) {
    json out = json::array();
    std::string acc;
    for (const auto& part : fs::path(rel)) {
        // "." can stand for the root, and a trailing slash yields an empty part; neither is a
        // folder to show.
        if (part.empty() || part == ".") continue;
        acc = acc.empty() ? part.string() : acc + "/" + part.string();
        out.push_back({{"path", acc}, {"label", part.string()}});
    }
    return out;
}

// Goes by the extension alone, without regard to case. An unknown or missing one counts as plain
// text.
std::string mime_for(const std::string& ext) {
    static const std::map<std::string, std::string> types = {
        {".txt", "text/plain"},       {".md", "text/markdown"},   {".json", "application/json"},
        {".csv", "text/csv"},         {".html", "text/html"},     {".xml", "application/xml"},
        {".js", "text/javascript"},   {".ts", "text/typescript"}, {".py", "text/x-python"},
        {".css", "text/css"},         {".yaml", "text/yaml"},     {".yml", "text/yaml"},
        {".log", "text/plain"},       {".pdf", "application/pdf"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".svg", "image/svg+xml"}};
    auto it = types.find(to_lower(ext));
    return it == types.end() ? "text/plain" : it->second;
}

// The root named in a change's body, held to these three names before root_folder() sees it. The
// GET routes pass their root name to root_folder() directly.
std::string root_of(const Fields& f) {
    std::string root = f.required_text("root", 32);
    if (root != "workspace" && root != "projects" && root != "slides") throw HttpError(404, "Unknown root: " + root);
    return root;
}

json project_json(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    auto has = [&](const char* name) { return fs::exists(dir / name, ec); };
    // A folder of web pages is a static site; a folder with neither pages nor a known manifest has no kind.
    std::string type = "folder", framework;
    // Looks at the top level only and stops at the first page found.
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string ext = to_lower(it->path().extension().string());
        std::error_code fec;
        if ((ext == ".html" || ext == ".htm") && it->is_regular_file(fec)) {
            type = "static", framework = "HTML";
            break;
        }
    }
    ec.clear();
    if (has("package.json")) {
        // Searched as text, not parsed. The quotes belong to the match, so "next" counts but
        // "next-themes" alone does not. With both "next" and "vite" present, the first test wins.
        // When nothing can be read, the kind is plain Node.js.
        auto pkg = read_regular_file(dir / "package.json", 1 << 20).value_or("");
        if (pkg.find("\"next\"") != std::string::npos) type = "nextjs", framework = "Next.js";
        else if (pkg.find("\"vite\"") != std::string::npos) type = "react-vite", framework = "Vite";
        else type = "node", framework = "Node.js";
    } else if (has("requirements.txt") || has("pyproject.toml")) {
        // With only a pyproject.toml there is no requirements text to search, so the kind stays
        // plain Python. Lowering the case lets "Flask==3" match.
        auto req = read_regular_file(dir / "requirements.txt", 1 << 20).value_or("");
        req = to_lower(req);
        if (req.find("fastapi") != std::string::npos) type = "fastapi", framework = "FastAPI";
        else if (req.find("flask") != std::string::npos) type = "flask", framework = "Flask";
        else type = "python", framework = "Python";
    }
    int64_t count = 0, size = 0;
    // Stops at 100000 counted files so that a huge tree cannot hold the request for long; the
    // count and size then cover only the part walked. Folders and links do not add to that limit.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && count < 100000; it.increment(ec)) {
        std::error_code tec;
        std::string name = it->path().filename().string();
        if (name == "node_modules" || name == ".git") {
            // Must be called before the iterator moves on, or the walk would enter the folder.
            // Dependencies and repository data are thus neither counted nor read.
            it.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows links, so links are ruled out separately; otherwise a target's
        // size would be counted as the project's.
        if (it->is_regular_file(tec) && !it->is_symlink(tec)) {
            ++count;
            size += static_cast<int64_t>(it->file_size(tec));
        }
    }
    json out = {{"name", dir.filename().string()}, {"path", relative_to(root, dir)}, {"framework", framework},
                {"project_type", type}, {"file_count", count}, {"size", size}};
    // The folder's own time, which moves when entries directly in it come or go, not when a file
    // deeper down is edited.
    auto t = fs::last_write_time(dir, ec);
    if (!ec) out["modified"] = iso_time(t);
    return out;
}

// A folder inside the root ("" is the root itself); anything else is refused with that text.
fs::path folder_in(const fs::path& root, std::string_view rel, const std::string& refusal) {
    fs::path folder = confine(root, rel);
    std::error_code ec;
    // A missing path and one that cannot be looked at are refused like a file: is_directory
    // answers false for them.
    if (!fs::is_directory(folder, ec)) throw HttpError(400, refusal);
    return folder;
}

// The entry a change names: inside the root, never the root itself (`refusal` says which change it is).
fs::path entry_to_change(const fs::path& root, std::string_view rel, const char* refusal) {
    fs::path entry = confine_entry(root, rel);
    if (entry == root) throw HttpError(400, refusal);
    return entry;
}

// Refuses a place already taken (a dangling link takes it too).
void require_free(const fs::path& place, const std::string& refusal) {
    std::error_code ec;
    // symlink_status looks at the link itself, not its target. A status that cannot be read is not
    // "not_found" either, so a doubtful place counts as taken.
    if (fs::symlink_status(place, ec).type() != fs::file_type::not_found) throw HttpError(409, refusal);
}

// Puts the entry at a free place; `failure` leads the reason when the file system refuses.
void move_entry(const fs::path& from, const fs::path& to, const std::string& taken, const std::string& failure) {
    // Has to come before the rename, which on POSIX replaces an existing file without a word.
    require_free(to, taken);
    std::error_code ec;
    // Does not copy: between two file systems it fails, and the reason is answered with 500.
    fs::rename(from, to, ec);
    if (ec) throw HttpError(500, failure + ec.message());
}

// A change under the root named in the body. `change` answers where the entry now is (its path under the
// root is answered), or nothing when no entry is left.
using RootChange = std::function<std::optional<fs::path>(const fs::path& root, const Fields& f)>;

// The frame shared by the four changes: it reads the body, finds the root, runs `change` and
// answers. A `change` refuses by throwing HttpError, so reaching the answer means it succeeded.
// The function is moved into the handler and lives as long as the route.
void post_root_change(App& app, const char* route, RootChange change) {
    app.router.post(
        route,
        [&app, change = std::move(change)](const Request& req) {
            Fields f = req.fields();
            fs::path root = root_folder(app, root_of(f));
            std::optional<fs::path> now = change(root, f);
            json out = {{"ok", true}};
            // Given relative to the root, the form in which the other requests take it.
            if (now) out["path"] = relative_to(root, *now);
            return Response::json_body(out);
        },
        RouteOptions(Access::Token, Work::Blocking));
}

}  // namespace

void register_explore_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);

    app.router.get(
        "/explore/roots",
        [&app](const Request&) {
            json projects = json::array(), slides = json::array();
            fs::path proot = root_folder(app, "projects");
            std::error_code ec;
            std::vector<fs::path> dirs;
            for (fs::directory_iterator it(proot, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code tec;
                std::string name = it->path().filename().string();
                // is_directory follows links, so a linked folder needs the second test; without it
                // project_json would walk a tree that may lie outside the root.
                if (!name.empty() && name[0] != '.' && it->is_directory(tec) && !it->is_symlink(tec))
                    dirs.push_back(it->path());
            }
            // Directory order is unspecified; sorting keeps the answer the same between calls.
            // Unlike list_folder, this order heeds case.
            std::sort(dirs.begin(), dirs.end());
            for (const auto& d : dirs) projects.push_back(project_json(proot, d));
            fs::path sroot = root_folder(app, "slides");
            // Only files directly in the slides root are given; its folders are dropped.
            for (auto& e : list_folder(sroot, sroot))
                if (!e["is_dir"].get<bool>()) slides.push_back(e);
            return Response::json_body({{"projects", projects}, {"slides", slides}});
        },
        blocking);

    app.router.get(
        "/explore/browse/{root}",
        [&app](const Request& req) {
            std::string root_name = req.param("root");
            fs::path root = root_folder(app, root_name);
            // Without a path the query gives "", which lists the root itself.
            fs::path folder = folder_in(root, req.query_param("path"), "Not a folder");
            // Taken from the resolved folder rather than echoed from the query, so the path and
            // the breadcrumbs agree.
            std::string shown = relative_to(root, folder);
            return Response::json_body({{"root", root_name},
                                        {"path", shown},
                                        {"entries", list_folder(root, folder)},
                                        {"breadcrumbs", breadcrumbs(shown)}});
        },
        blocking);

    app.router.get(
        "/explore/preview/{root}",
        [&app](const Request& req) {
            fs::path root = root_folder(app, req.param("root"));
            fs::path file = confine(root, req.query_param("path"));
            // One byte more than is shown, so that a file over the limit can be told from one
            // exactly at it.
            auto head = read_regular_prefix(file, kPreviewBytes + 1);
            if (!head) throw HttpError(400, "Not a file");
            std::error_code ec;
            // The whole file's size, not the preview's: a file of 1048577 bytes shows 1048576 of
            // them, and the client can see that some is left out.
            int64_t size = static_cast<int64_t>(fs::file_size(file, ec));
            std::string content = *head;
            // A NUL byte hardly occurs in text, so one marks the file as binary. Only the part
            // read is searched.
            if (content.find('\0') != std::string::npos) content = "(binary file: no text preview)";
            else if (content.size() > kPreviewBytes) content.resize(kPreviewBytes);
            return Response::json_body({{"name", file.filename().string()},
                                        {"content", content},
                                        {"size", size},
                                        {"mime_type", mime_for(file.extension().string())}});
        },
        blocking);

    post_root_change(app, "/explore/create-folder-in-root", [](const fs::path& root, const Fields& f) {
        // Left out, the new folder goes directly under the root.
        std::string parent_rel = f.text("parent_path", 4096).value_or("");
        std::string name = f.required_text("name", 255);
        check_entry_name(name);
        fs::path target = folder_in(root, parent_rel, "Not a folder") / name;
        require_free(target, "An entry with this name already exists");
        std::error_code ec;
        // create_directory returns false without an error when the folder already exists, as when
        // another request made it after the check above; both results are therefore tested.
        if (!fs::create_directory(target, ec) || ec) throw HttpError(500, "Could not create the folder");
        return std::optional(target);
    });

    post_root_change(app, "/explore/rename", [](const fs::path& root, const Fields& f) {
        std::string rel = f.required_text("path", 4096);
        std::string new_name = f.required_text("new_name", 255);
        check_entry_name(new_name);
        fs::path from = entry_to_change(root, rel, "The root folder cannot be renamed");
        fs::path to = from.parent_path() / new_name;
        // The same name is a success with nothing done. Without this test move_entry would find
        // the entry itself at the new place and answer 409.
        if (to != from) move_entry(from, to, "An entry with this name already exists", "Could not rename: ");
        return std::optional(to);
    });

    post_root_change(app, "/explore/move", [](const fs::path& root, const Fields& f) {
        std::string rel = f.required_text("path", 4096);
        std::string dest_rel = f.text("dest_dir", 4096).value_or("");
        fs::path from = entry_to_change(root, rel, "The root folder cannot be moved");
        fs::path dest = folder_in(root, dest_rel, "The destination is not a folder");
        // Already there: answered as done, since the entry would otherwise be refused for taking
        // its own place.
        if (dest == from.parent_path()) return std::optional(from);
        // The order of the arguments matters: it asks whether the destination lies in the entry,
        // as when "a" is moved to "a/b".
        if (path_inside(dest, from)) throw HttpError(400, "A folder cannot be moved into itself");
        // The entry keeps its name; only its folder changes.
        fs::path to = dest / from.filename();
        move_entry(from, to, "An entry with this name already exists in the destination", "Could not move: ");
        return std::optional(to);
    });

    post_root_change(app, "/explore/delete", [](const fs::path& root, const Fields& f) {
        fs::path target = entry_to_change(root, f.required_text("path", 4096), "The root folder cannot be deleted");
        std::error_code ec;
        // A missing target is no error to remove_all. A failure part way leaves what was already
        // deleted gone.
        fs::remove_all(target, ec);  // a link is removed, never what it points to
        if (ec) throw HttpError(500, "Could not delete: " + ec.message());
        // No entry is left to name, so the answer is "ok" without a "path".
        return std::optional<fs::path>();
    });
}

}  // namespace wyk::backend
