/*
 * Maps root names to folders on disk and turns relative paths into file-system paths held inside
 * them. root_folder returns a canonical path, and confine and confine_entry need such a root: they
 * resolve links in the requested path and compare the result with the root, so a root with
 * unresolved links would make good paths look outside. Refusals are thrown as HttpError with the
 * status to answer.
 */
#include "core/roots.h"

#include <cstdlib>
#include <system_error>

#include "core/app.h"

namespace wyk::backend {

namespace fs = std::filesystem;

namespace {
fs::path expand(const std::string& path) {
    // Only "~" and "~/..." are expanded. "~/docs" loses two characters, because joining "/docs"
    // would replace the home folder instead of extending it. Without HOME the path stays relative,
    // which callers test for.
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) return fs::path(home) / path.substr(path.size() > 1 ? 2 : 1);
    }
    return path;
}
}  // namespace

namespace {
// The settings' workspace_dir, "" when unset.
std::string settings_workspace(App& app) {
    auto settings = app.store.get_json("settings");
    return settings ? text_member(*settings, "workspace_dir") : std::string();
}
}  // namespace

std::optional<fs::path> workspace_folder(App& app) {
    std::string dir = settings_workspace(app);
    fs::path p = expand(dir.empty() ? std::string(kDefaultWorkspaceDir) : dir);
    if (!p.is_absolute()) return std::nullopt;
    return p.lexically_normal();
}

std::optional<fs::path> ensure_default_workspace(App& app) {
    if (!settings_workspace(app).empty()) return std::nullopt;
    fs::path folder = expand(kDefaultWorkspaceDir);
    // An unexpanded "~" would otherwise be created as a folder under the current directory.
    if (!folder.is_absolute()) return std::nullopt;
    std::error_code ec;
    // The loop tests ec and not the result, since create_directories returns false for a folder
    // that already exists.
    for (const char* sub : {"projects", "documents"})
        if (fs::create_directories(folder / sub, ec); ec) return std::nullopt;
    return folder;
}

fs::path root_folder(App& app, std::string_view root) {
    fs::path folder;
    if (root == "workspace" || root == "projects") {
        auto ws = workspace_folder(app);
        if (!ws) throw HttpError(409, "No workspace folder: HOME is not set");
        // Projects are the workspace's projects/ folder, the one the user sees and that a new workspace gets.
        folder = root == "projects" ? *ws / "projects" : *ws;
    } else if (root == "slides") {
        folder = app.config.data_path / std::string(root);
    } else {
        throw HttpError(404, "Unknown root: " + std::string(root));
    }
    std::error_code ec;
    // A failure here needs no test of its own: canonical sets ec afresh and fails when the folder
    // is missing.
    fs::create_directories(folder, ec);
    fs::path resolved = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(resolved, ec)) throw HttpError(404, "Root folder not available: " + std::string(root));
    return resolved;
}

void check_entry_name(std::string_view name) {
    // The length 2 is given because the view would otherwise end at the NUL and search for "/"
    // alone.
    if (name.empty() || name == "." || name == ".." || name.size() > 255 ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        throw HttpError(422, "Invalid name");
}

bool path_inside(const fs::path& inner, const fs::path& outer) {
    // Whole components are compared, so "/data/slides2" does not count as inside "/data/slides".
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) break;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

namespace {
// root/relative without "." parts or a trailing "/"; refuses NUL, absolute paths and "..".
fs::path joined_path(const fs::path& root, std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) throw HttpError(400, "Invalid path");
    fs::path rel(relative);
    if (rel.is_absolute()) throw HttpError(400, "Path must be relative to its root");
    // This must come before normalising, which would fold "a/../b" into "b" and hide the "..".
    for (const auto& part : rel)
        if (part == "..") throw HttpError(400, "Path may not leave its root");
    std::string text = (root / rel).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}
}  // namespace

fs::path confine_entry(const fs::path& root, std::string_view relative) {
    fs::path joined = joined_path(root, relative);
    // The root's own parent lies outside the root, so the check below would refuse it.
    if (joined == root) return root;
    std::error_code ec;
    fs::path parent = fs::canonical(joined.parent_path(), ec);
    if (ec) throw HttpError(404, "Not found: " + std::string(relative));
    if (!path_inside(parent, root)) throw HttpError(400, "Path may not leave its root");
    fs::path entry = parent / joined.filename();
    // symlink_status does not follow the link, so a dangling one still counts as an existing
    // entry.
    if (fs::symlink_status(entry, ec).type() == fs::file_type::not_found)
        throw HttpError(404, "Not found: " + std::string(relative));
    return entry;
}

fs::path confine(const fs::path& root, std::string_view relative, bool must_exist) {
    fs::path joined = joined_path(root, relative);
    std::error_code ec;
    fs::path resolved = fs::canonical(joined, ec);
    if (!ec) {
        if (!path_inside(resolved, root)) throw HttpError(400, "Path may not leave its root");
        return resolved;
    }
    std::error_code sec;
    // canonical fails for a missing entry and a broken link alike. Returning the link as a new
    // file's path would let a write follow it out of the root.
    if (fs::symlink_status(joined, sec).type() != fs::file_type::not_found)
        throw HttpError(400, "Path may not leave its root");  // a dangling or looping link
    if (must_exist) throw HttpError(404, "Not found: " + std::string(relative));
    std::error_code pec;
    // The last component does not exist yet, so the containment check is made on its resolved
    // parent.
    fs::path parent = fs::canonical(joined.parent_path(), pec);
    if (pec) throw HttpError(404, "Folder not found");
    if (!path_inside(parent, root)) throw HttpError(400, "Path may not leave its root");
    return parent / joined.filename();
}

std::string relative_to(const fs::path& root, const fs::path& file) {
    // Root "/w" and file "/w/a/b" give "a/b"; equal paths give ".", turned into "" below.
    fs::path rel = file.lexically_relative(root);
    std::string s = rel.generic_string();
    return s == "." ? "" : s;
}

}  // namespace wyk::backend
