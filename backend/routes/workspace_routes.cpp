// The workspace folder: what it holds (/workspace/info) and switching to another folder, optionally
// copying the current content there (/workspace/move). The old folder is never deleted.
#include <algorithm>

#include "core/roots.h"
#include "routes/routes.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

fs::path current_workspace(App& app) {
    json settings = settings_view(app);
    std::string dir = settings.value("workspace_dir", std::string());
    return expand_home(dir.empty() ? std::string(kDefaultWorkspaceDir) : dir).lexically_normal();
}

// The path without "." and ".." steps, following links where the path exists.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : out;
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing empty element (from a trailing "/") does not count.
    while (o != outer.end() && o->empty()) ++o;
    return o == outer.end();
}

json failure(const std::string& error) { return {{"success", false}, {"error", error}}; }

// Switches the workspace to new_path, first copying the current folder's entries there when copy_content is
// set; answers {"success", "copied_items"} or {"success": false, "error"}.
json move_workspace(App& app, const std::string& new_path, bool copy_content) {
    if (auto error = folder_path_error(new_path)) return failure("The new workspace folder is refused: " + *error);
    fs::path target = expand_home(new_path).lexically_normal();
    if (!target.is_absolute()) return failure("The new workspace folder must be an absolute path");
    fs::path current = current_workspace(app);
    fs::path real_target = resolved(target), real_current = resolved(current);
    if (real_target == real_current) return failure("This folder is already the workspace");

    std::error_code ec;
    fs::file_status st = fs::status(target, ec);
    if (fs::exists(st) && !fs::is_directory(st)) return failure("\"" + target.string() + "\" is not a folder");
    if (copy_content && is_inside(real_target, real_current))
        return failure("The new workspace folder cannot be inside the current one when its content is copied");

    fs::create_directories(target, ec);
    if (ec) return failure("Could not create \"" + target.string() + "\": " + ec.message());

    int copied = 0;
    if (copy_content && fs::is_directory(current, ec)) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec) return failure("Could not read the current workspace: " + ec.message());
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            fs::path dest = target / entry.filename();
            // An entry of the same name already there is kept as it is; nothing is overwritten.
            if (fs::exists(fs::symlink_status(dest, ec))) continue;
            fs::copy(entry, dest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec)
                return failure("Copying \"" + entry.filename().string() + "\" failed after " +
                               std::to_string(copied) + " items: " + ec.message());
            ++copied;
        }
    }
    patch_settings(app, {{"workspace_dir", target.string()}});
    app.events.broadcast("settings_updated");
    return {{"success", true}, {"copied_items", copied}, {"path", target.string()}};
}

}  // namespace

void register_workspace_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);
    app.router.get(
        "/workspace/info",
        [&app](const Request&) {
            fs::path dir = current_workspace(app);
            std::error_code stat_ec, ec;
            bool exists = fs::is_directory(dir, stat_ec);
            int count = 0;
            if (exists)
                for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
            if (ec) throw HttpError(500, "Could not read the workspace folder: " + ec.message());
            return Response::json_body({{"path", dir.string()}, {"exists", exists}, {"item_count", count}});
        },
        blocking);

    app.router.post(
        "/workspace/move",
        [&app](const Request& req) {
            Fields body = req.fields();
            std::string path = body.required_text("new_path", kMaxPathBytes);
            bool copy = body.boolean("copy_content").value_or(false);
            json answer = move_workspace(app, path, copy);
            localize_error_member(req, answer);
            return Response::json_body(answer);
        },
        blocking);
}

}  // namespace wyk::backend
