// Applications: the project folders in the one projects root (the workspace's projects/, the folders the
// explorer lists as projects), and their git status, at /api/applications.
#include <algorithm>

#include "core/roots.h"
#include "routes/routes.h"
#include "services/git_status.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

// name -> folder, sorted by name; hidden folders and links are not applications (as in the explorer).
// No projects root (no HOME): none.
std::vector<std::pair<std::string, fs::path>> applications(App& app) {
    std::vector<std::pair<std::string, fs::path>> out;
    fs::path root;
    try {
        root = root_folder(app, "projects");
    } catch (const HttpError&) {
        return out;
    }
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code dir_ec;
        if (it->is_directory(dir_ec) && !it->is_symlink(dir_ec)) out.emplace_back(name, it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

fs::path application_path(App& app, const std::string& name) {
    for (const auto& [n, p] : applications(app))
        if (n == name) return p;
    throw HttpError(404, "Application not found: " + name);
}

}  // namespace

void register_application_routes(App& app) {
    // Folder listings and git runs go to the worker threads.
    const RouteOptions blocking(Access::Token, Work::Blocking);
    app.router.get(
        "/api/applications",
        [&app](const Request&) {
            json list = json::array();
            for (const auto& [name, path] : applications(app))
                list.push_back({{"name", name}, {"path", path.string()}});
            return Response::json_body({{"applications", list}});
        },
        blocking);

    app.router.get(
        "/api/applications/{name}",
        [&app](const Request& req) {
            std::string name = req.param("name");
            return Response::json_body({{"name", name}, {"path", application_path(app, name).string()}});
        },
        blocking);

    app.router.get(
        "/api/applications/{name}/git/status",
        [&app](const Request& req) {
            return Response::json_body(git_status(application_path(app, req.param("name")), allowed_folders(app)));
        },
        blocking);
}

}  // namespace wyk::backend
