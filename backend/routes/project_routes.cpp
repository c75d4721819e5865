// Publishing of the projects under the "projects" root: a project with a git repository counts as tied to
// GitHub (its origin and branch read with git), one with vercel.json or .vercel/ as tied to Vercel. Push
// commits and really pushes to the configured remote; deploying needs the hosting service, which the stand-in
// cannot reach, so it says so. Also the slide viewer of the "slides" root.
#include "core/files.h"
#include "core/roots.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/git.h"
#include "services/git_push.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSlideBytes = 16u << 20;
// A push with nowhere to go says how to give the project a remote.
constexpr const char* kNoRemote =
    "No remote configured: create an empty repository (on GitHub, for example), add it in the project's folder "
    "with \"git remote add origin <its address>\", then push again.";

// The project's folder: one entry name directly under the projects root, a folder.
fs::path project_folder(App& app, const std::string& name) {
    check_entry_name(name);
    fs::path folder = confine(root_folder(app, "projects"), name);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw HttpError(404, "Project not found");
    return folder;
}

// "owner/repo" of a GitHub origin (https, ssh or scp form); "" for any other address.
std::string github_slug(const std::string& url) {
    std::string rest;
    for (std::string_view prefix : {"https://github.com/", "http://github.com/", "ssh://git@github.com/", "git@github.com:"})
        if (url.rfind(prefix, 0) == 0) rest = url.substr(prefix.size());
    if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".git") == 0) rest.resize(rest.size() - 4);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size() || rest.find('/', slash + 1) != std::string::npos)
        return "";
    for (char c : rest)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '/')) return "";
    return rest;
}

struct GitInfo {
    bool configured = false;
    bool has_remote = false;
    std::string slug, branch;
};

GitInfo git_info(const fs::path& folder) {
    GitInfo g;
    std::error_code ec;
    g.configured = fs::exists(folder / ".git", ec);
    if (!g.configured) return g;
    if (auto url = run_git(folder, {"remote", "get-url", "origin"})) {
        std::string u = trim(*url);
        g.has_remote = !u.empty();
        g.slug = github_slug(u);
    }
    if (auto branch = run_git(folder, {"symbolic-ref", "--short", "HEAD"})) g.branch = trim(*branch);
    return g;
}

bool vercel_configured(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "vercel.json", ec) || fs::is_directory(folder / ".vercel", ec);
}

json status_of(const fs::path& folder) {
    GitInfo g = git_info(folder);
    bool vercel = vercel_configured(folder);
    json out = {{"github_configured", g.configured}, {"vercel_configured", vercel}, {"github", nullptr},
                {"vercel", nullptr}};
    if (g.configured)
        out["github"] = {{"has_remote", g.has_remote},
                         {"remote_slug", g.slug},
                         {"github_url", g.slug.empty() ? "" : "https://github.com/" + g.slug},
                         {"default_branch", g.branch}};
    // No deployment is ever made from here (see vercel-deploy), so none is reported.
    if (vercel) out["vercel"] = {{"has_deployment", false}, {"latest_state", ""}, {"latest_url", ""}};
    return out;
}

}  // namespace

void register_project_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);

    app.router.get(
        "/explore/projects/{name}/status",
        [&app](const Request& req) {
            return Response::json_body(status_of(project_folder(app, req.param("name"))));
        },
        blocking);

    app.router.post(
        "/explore/projects/{name}/github-push",
        [&app](const Request& req) {
            fs::path folder = project_folder(app, req.param("name"));
            std::string message = req.fields().text("message", 2000).value_or("");
            if (trim(message).empty()) throw HttpError(422, "Missing field: message");
            GitInfo g = git_info(folder);
            if (!g.configured)
                return Response::json_body({{"success", false}, {"error", localized(req, "Not a git repository")}});
            // The project must be its repository's top folder, with its git folder inside the allowed folders.
            auto roots = allowed_folders(app);
            roots.push_back(root_folder(app, "projects"));
            auto top = repository_top(folder, roots);
            std::error_code ec;
            if (!top || !fs::equivalent(*top, folder, ec))
                return Response::json_body({{"success", false}, {"error", localized(req, "Not a git repository")}});
            PushOutcome pushed = commit_and_push(*top, message);
            if (pushed.no_remote) pushed.error = kNoRemote;
            if (!pushed.success) return Response::json_body({{"success", false}, {"error", localized(req, pushed.error)}});
            return Response::json_body(
                {{"success", true}, {"message", message}, {"branch", pushed.branch}, {"output", pushed.output}});
        },
        blocking);

    app.router.post(
        "/explore/projects/{name}/vercel-deploy",
        [&app](const Request& req) {
            fs::path folder = project_folder(app, req.param("name"));
            req.fields().boolean("production");
            if (!vercel_configured(folder))
                return Response::json_body({{"success", false}, {"error", localized(req, "Project not linked to Vercel")}});
            return Response::json_body(
                {{"success", false},
                 {"error", localized(req, "Deploying needs the Vercel service, which this backend cannot reach: deploy "
                                          "from a terminal or from Vercel's site")}});
        },
        blocking);

    // A slide deck for the explorer's sandboxed frame: HTML only, drawn without its scripts (a deck's script
    // could hold up the window that frames it).
    app.router.get(
        "/api/explore/slides/view",
        [&app](const Request& req) {
            std::string rel = req.query_param("path");
            if (rel.empty()) throw HttpError(422, "Missing parameter: path");
            fs::path file = confine(root_folder(app, "slides"), rel);
            std::string ext = to_lower(file.extension().string());
            if (ext != ".html" && ext != ".htm") throw HttpError(415, "Only HTML slides can be viewed");
            Response res;
            res.content_type = "text/html; charset=utf-8";
            res.body = read_requested_file(file, kMaxSlideBytes, "Slides too large to view");
            res.set_header("Content-Security-Policy", "sandbox");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            return res;
        },
        blocking);
}

}  // namespace wyk::backend
