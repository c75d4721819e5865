// Files under the named roots ("workspace", "projects", "slides") at /explore/: listings with breadcrumbs,
// text previews, and creating, renaming, moving and deleting entries. Every path goes through confine().
#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/files.h"
#include "core/roots.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kPreviewBytes = 1 << 20;

std::string iso_time(fs::file_time_type t) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::file_clock::to_sys(t).time_since_epoch())
                    .count();
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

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
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code tec;
        if (folders_only && !it->is_directory(tec)) continue;
        items.push_back(*it);
    }
    if (ec) throw HttpError(404, "Folder cannot be read");
    std::sort(items.begin(), items.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        std::error_code e1, e2;
        bool da = a.is_directory(e1), db = b.is_directory(e2);
        if (da != db) return da;
        return lower(a.path().filename().string()) < lower(b.path().filename().string());
    });
    json out = json::array();
    for (const auto& e : items) out.push_back(entry_json(root, e));
    return out;
}

json breadcrumbs(const std::string& rel) {
    json out = json::array();
    std::string acc;
    for (const auto& part : fs::path(rel)) {
        if (part.empty() || part == ".") continue;
        acc = acc.empty() ? part.string() : acc + "/" + part.string();
        out.push_back({{"path", acc}, {"label", part.string()}});
    }
    return out;
}

std::string mime_for(const std::string& ext) {
    static const std::map<std::string, std::string> types = {
        {".txt", "text/plain"},       {".md", "text/markdown"},   {".json", "application/json"},
        {".csv", "text/csv"},         {".html", "text/html"},     {".xml", "application/xml"},
        {".js", "text/javascript"},   {".ts", "text/typescript"}, {".py", "text/x-python"},
        {".css", "text/css"},         {".yaml", "text/yaml"},     {".yml", "text/yaml"},
        {".log", "text/plain"},       {".pdf", "application/pdf"}, {".png", "image/png"},
        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},    {".svg", "image/svg+xml"}};
    auto it = types.find(lower(ext));
    return it == types.end() ? "text/plain" : it->second;
}

std::string root_of(const Fields& f) {
    std::string root = f.required_text("root", 32);
    if (root != "workspace" && root != "projects" && root != "slides") throw HttpError(404, "Unknown root: " + root);
    return root;
}

json project_json(const fs::path& root, const fs::path& dir) {
    std::error_code ec;
    auto has = [&](const char* name) { return fs::exists(dir / name, ec); };
    std::string type = "static", framework = "HTML";
    if (has("package.json")) {
        auto pkg = read_regular_file(dir / "package.json", 1 << 20).value_or("");
        if (pkg.find("\"next\"") != std::string::npos) type = "nextjs", framework = "Next.js";
        else if (pkg.find("\"vite\"") != std::string::npos) type = "react-vite", framework = "Vite";
        else type = "node", framework = "Node.js";
    } else if (has("requirements.txt") || has("pyproject.toml")) {
        auto req = read_regular_file(dir / "requirements.txt", 1 << 20).value_or("");
        req = lower(req);
        if (req.find("fastapi") != std::string::npos) type = "fastapi", framework = "FastAPI";
        else if (req.find("flask") != std::string::npos) type = "flask", framework = "Flask";
        else type = "python", framework = "Python";
    }
    int64_t count = 0, size = 0;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && count < 100000; it.increment(ec)) {
        std::error_code tec;
        std::string name = it->path().filename().string();
        if (name == "node_modules" || name == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(tec) && !it->is_symlink(tec)) {
            ++count;
            size += static_cast<int64_t>(it->file_size(tec));
        }
    }
    json out = {{"name", dir.filename().string()}, {"path", relative_to(root, dir)}, {"framework", framework},
                {"project_type", type}, {"file_count", count}, {"size", size}};
    auto t = fs::last_write_time(dir, ec);
    if (!ec) out["modified"] = iso_time(t);
    return out;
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
                if (!name.empty() && name[0] != '.' && it->is_directory(tec) && !it->is_symlink(tec))
                    dirs.push_back(it->path());
            }
            std::sort(dirs.begin(), dirs.end());
            for (const auto& d : dirs) projects.push_back(project_json(proot, d));
            fs::path sroot = root_folder(app, "slides");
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
            std::string rel = req.query_param("path");
            fs::path folder = confine(root, rel);
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) throw HttpError(400, "Not a folder");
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
            auto head = read_regular_prefix(file, kPreviewBytes + 1);
            if (!head) throw HttpError(400, "Not a file");
            std::error_code ec;
            int64_t size = static_cast<int64_t>(fs::file_size(file, ec));
            std::string content = *head;
            if (content.find('\0') != std::string::npos) content = "(binary file: no text preview)";
            else if (content.size() > kPreviewBytes) content.resize(kPreviewBytes);
            return Response::json_body({{"name", file.filename().string()},
                                        {"content", content},
                                        {"size", size},
                                        {"mime_type", mime_for(file.extension().string())}});
        },
        blocking);

    app.router.post(
        "/explore/create-folder-in-root",
        [&app](const Request& req) {
            Fields f = req.fields();
            fs::path root = root_folder(app, root_of(f));
            std::string parent_rel = f.text("parent_path", 4096).value_or("");
            std::string name = f.required_text("name", 255);
            check_entry_name(name);
            fs::path parent = confine(root, parent_rel);
            std::error_code ec;
            if (!fs::is_directory(parent, ec)) throw HttpError(400, "Not a folder");
            fs::path target = parent / name;
            if (fs::symlink_status(target, ec).type() != fs::file_type::not_found)
                throw HttpError(409, "An entry with this name already exists");
            if (!fs::create_directory(target, ec) || ec) throw HttpError(500, "Could not create the folder");
            return Response::json_body({{"ok", true}, {"path", relative_to(root, target)}});
        },
        blocking);

    app.router.post(
        "/explore/rename",
        [&app](const Request& req) {
            Fields f = req.fields();
            fs::path root = root_folder(app, root_of(f));
            std::string rel = f.required_text("path", 4096);
            std::string new_name = f.required_text("new_name", 255);
            check_entry_name(new_name);
            fs::path from = confine_entry(root, rel);
            if (from == root) throw HttpError(400, "The root folder cannot be renamed");
            fs::path to = from.parent_path() / new_name;
            if (to == from) return Response::json_body({{"ok", true}, {"path", relative_to(root, to)}});
            std::error_code ec;
            if (fs::symlink_status(to, ec).type() != fs::file_type::not_found)
                throw HttpError(409, "An entry with this name already exists");
            fs::rename(from, to, ec);
            if (ec) throw HttpError(500, "Could not rename: " + ec.message());
            return Response::json_body({{"ok", true}, {"path", relative_to(root, to)}});
        },
        blocking);

    app.router.post(
        "/explore/move",
        [&app](const Request& req) {
            Fields f = req.fields();
            fs::path root = root_folder(app, root_of(f));
            std::string rel = f.required_text("path", 4096);
            std::string dest_rel = f.text("dest_dir", 4096).value_or("");
            fs::path from = confine_entry(root, rel);
            if (from == root) throw HttpError(400, "The root folder cannot be moved");
            fs::path dest = confine(root, dest_rel);
            std::error_code ec;
            if (!fs::is_directory(dest, ec)) throw HttpError(400, "The destination is not a folder");
            if (dest == from.parent_path()) return Response::json_body({{"ok", true}, {"path", relative_to(root, from)}});
            if (path_inside(dest, from)) throw HttpError(400, "A folder cannot be moved into itself");
            fs::path to = dest / from.filename();
            if (fs::symlink_status(to, ec).type() != fs::file_type::not_found)
                throw HttpError(409, "An entry with this name already exists in the destination");
            fs::rename(from, to, ec);
            if (ec) throw HttpError(500, "Could not move: " + ec.message());
            return Response::json_body({{"ok", true}, {"path", relative_to(root, to)}});
        },
        blocking);

    app.router.post(
        "/explore/delete",
        [&app](const Request& req) {
            Fields f = req.fields();
            fs::path root = root_folder(app, root_of(f));
            fs::path target = confine_entry(root, f.required_text("path", 4096));
            if (target == root) throw HttpError(400, "The root folder cannot be deleted");
            std::error_code ec;
            fs::remove_all(target, ec);  // a link is removed, never what it points to
            if (ec) throw HttpError(500, "Could not delete: " + ec.message());
            return Response::json_body({{"ok", true}});
        },
        blocking);
}

}  // namespace wyk::backend
