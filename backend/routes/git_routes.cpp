// The git status of a repository folder inside the allowed folders, at /api/git/status.
#include "routes/git_status.h"
#include "routes/routes.h"
#include "routes/settings.h"

namespace wyk::backend {

void register_git_routes(App& app) {
    namespace fs = std::filesystem;
    const RouteOptions blocking(Access::Token, Work::Blocking);
    app.router.get(
        "/api/git/status",
        [&app](const Request& req) {
            std::string path = req.query_param("path");
            if (path.empty()) throw HttpError(422, "Missing query parameter: path");
            fs::path folder = expand_home(path);
            std::error_code ec;
            if (!folder.is_absolute() || !fs::is_directory(folder, ec))
                throw HttpError(404, "Folder not found: " + path);
            return Response::json_body(git_status(folder, allowed_folders(app)));
        },
        blocking);
}

}  // namespace wyk::backend
