// Publishing of the projects under the "projects" root, played by the stand-in: a project with a git
// repository counts as tied to GitHub (its origin and branch read with git), one with vercel.json or
// .vercel/ as tied to Vercel. Push and deploy take a while, then answer; a deployment reads "BUILDING"
// until its build time has passed, then "READY". Also the slide viewer of the "slides" root.
#include <chrono>
#include <thread>

#include "core/files.h"
#include "core/roots.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/git.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxSlideBytes = 16u << 20;
constexpr const char* kTimingsKey = "project-publish-timings";

struct Timings {
    int push_ms = 800;
    int deploy_ms = 500;
    int build_ms = 4000;
    bool push_fails = false;
    bool deploy_fails = false;
};

Timings timings(App& app) {
    Timings t;
    if (auto j = app.store.get_json(kTimingsKey)) {
        t.push_ms = j->value("push_ms", t.push_ms);
        t.deploy_ms = j->value("deploy_ms", t.deploy_ms);
        t.build_ms = j->value("build_ms", t.build_ms);
        t.push_fails = j->value("push_fails", false);
        t.deploy_fails = j->value("deploy_fails", false);
    }
    return t;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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

std::string deployment_key(const std::string& name) { return "project-deployment:" + name; }

json status_of(App& app, const std::string& name, const fs::path& folder) {
    GitInfo g = git_info(folder);
    bool vercel = vercel_configured(folder);
    json out = {{"github_configured", g.configured}, {"vercel_configured", vercel}, {"github", nullptr},
                {"vercel", nullptr}};
    if (g.configured)
        out["github"] = {{"has_remote", g.has_remote},
                         {"remote_slug", g.slug},
                         {"github_url", g.slug.empty() ? "" : "https://github.com/" + g.slug},
                         {"default_branch", g.branch}};
    if (vercel) {
        json v = {{"has_deployment", false}, {"latest_state", ""}, {"latest_url", ""}};
        if (auto d = app.store.get_json(deployment_key(name))) {
            std::string state = d->value("state", "");
            if (state == "BUILDING" && now_ms() >= d->value("ready_at", int64_t{0})) state = "READY";
            v = {{"has_deployment", true}, {"latest_state", state}, {"latest_url", d->value("url", "")}};
        }
        out["vercel"] = v;
    }
    return out;
}

// A web-safe host label from the project name, for the simulated deployment address.
std::string host_label(const std::string& name) {
    std::string out;
    for (char c : name) {
        char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) out += l;
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "project" : out.substr(0, 50);
}

}  // namespace

void register_project_routes(App& app) {
    const RouteOptions blocking(Access::Token, Work::Blocking);

    app.router.get(
        "/explore/projects/{name}/status",
        [&app](const Request& req) {
            std::string name = req.param("name");
            return Response::json_body(status_of(app, name, project_folder(app, name)));
        },
        blocking);

    app.router.post(
        "/explore/projects/{name}/github-push",
        [&app](const Request& req) {
            std::string name = req.param("name");
            fs::path folder = project_folder(app, name);
            std::string message = req.fields().text("message", 2000).value_or("");
            if (message.empty()) throw HttpError(422, "Missing field: message");
            Timings t = timings(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(t.push_ms));
            GitInfo g = git_info(folder);
            if (!g.configured) return Response::json_body({{"success", false}, {"error", "Not a git repository"}});
            if (!g.has_remote) return Response::json_body({{"success", false}, {"error", "No remote configured"}});
            if (t.push_fails) return Response::json_body({{"success", false}, {"error", "Push rejected by the remote"}});
            return Response::json_body({{"success", true}, {"message", message}, {"branch", g.branch}});
        },
        blocking);

    app.router.post(
        "/explore/projects/{name}/vercel-deploy",
        [&app](const Request& req) {
            std::string name = req.param("name");
            fs::path folder = project_folder(app, name);
            bool production = req.fields().boolean("production").value_or(false);
            Timings t = timings(app);
            std::this_thread::sleep_for(std::chrono::milliseconds(t.deploy_ms));
            if (!vercel_configured(folder))
                return Response::json_body({{"success", false}, {"error", "Project not linked to Vercel"}});
            std::string url = "https://" + host_label(name) + (production ? "" : "-preview") + ".vercel.app";
            if (t.deploy_fails) {
                app.store.put_json(deployment_key(name), {{"state", "ERROR"}, {"url", url}});
                return Response::json_body({{"success", false}, {"error", "Build failed"}});
            }
            app.store.put_json(deployment_key(name),
                               {{"state", "BUILDING"}, {"url", url}, {"ready_at", now_ms() + t.build_ms}});
            return Response::json_body({{"success", true}, {"url", url}, {"state", "BUILDING"}});
        },
        blocking);

    // A slide deck for the explorer's sandboxed frame: HTML only, and its scripts run in an opaque origin.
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
            res.set_header("Content-Security-Policy", "sandbox allow-scripts");
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Cache-Control", "no-store");
            return res;
        },
        blocking);

    if (!app.config.test_hooks) return;
    app.router.put("/api/test/projects/timings", [&app](const Request& req) {
        json body = req.json_object();
        json t = json::object();
        for (const char* key : {"push_ms", "deploy_ms", "build_ms"})
            if (body.contains(key)) {
                if (!body[key].is_number_integer() || body[key].get<int64_t>() < 0 || body[key].get<int64_t>() > 60000)
                    throw HttpError(422, std::string(key) + " must be 0 to 60000");
                t[key] = body[key];
            }
        for (const char* key : {"push_fails", "deploy_fails"})
            if (body.contains(key)) t[key] = body[key].is_boolean() && body[key].get<bool>();
        app.store.put_json(kTimingsKey, t);
        return Response::json_body(t);
    });
}

}  // namespace wyk::backend
