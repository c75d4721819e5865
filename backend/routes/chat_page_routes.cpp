// What the chat page asks besides the chat itself: the listings of the composer's "@" path picker, held
// inside the allowed folders (/explore/browse-allowed), and the scan of this computer into the worker memory
// category "computer" (/api/orvik/worker-memory/computer/scan), which gathers only the facts the user kept in
// the discovery review.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/files.h"
#include "core/roots.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/discovery_consent.h"
#include "services/settings.h"

namespace wyk::backend {

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxEntries = 5000;

// ---- the path picker ----

// The folder a request names, resolved and inside the roots. 400: not absolute, a "..", a NUL; 403: outside
// the roots (also through a link); 404: missing; 422: not a folder.
fs::path picker_folder(const std::string& raw, const std::vector<fs::path>& roots) {
    if (raw.size() > kMaxPathBytes) throw HttpError(400, "Path is too long");
    if (raw.find('\0') != std::string::npos) throw HttpError(400, "Invalid path");
    fs::path p = expand_home(raw);
    if (!p.is_absolute()) throw HttpError(400, "Path must be absolute");
    for (const auto& part : p)
        if (part == "..") throw HttpError(400, "Path may not hold \"..\"");
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    p = normal;
    // Outside before anything is read from the disk: a refused path tells nothing about what exists there.
    if (!inside_any(p, roots)) throw HttpError(403, "Path outside the allowed folders");
    std::error_code ec;
    fs::path resolved = fs::canonical(p, ec);
    if (ec) throw HttpError(404, "No such folder: " + p.string());
    if (!inside_any(resolved, roots)) throw HttpError(403, "Path outside the allowed folders");
    if (!fs::is_directory(resolved, ec)) throw HttpError(422, "Not a folder: " + p.string());
    return resolved;
}

json picker_listing(const fs::path& folder, const std::vector<fs::path>& roots, bool include_files) {
    json dirs = json::array(), files = json::array();
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw HttpError(403, "Cannot read " + folder.string() + ": " + ec.message());
    size_t count = 0;
    for (; !ec && it != end && count < kMaxEntries; it.increment(ec)) {
        const fs::path& entry = it->path();
        std::string name = entry.filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code e;
        if (it->is_symlink(e)) {
            // a link shows only when what it points to is inside the allowed folders
            fs::path target = fs::canonical(entry, e);
            if (e || !inside_any(target, roots)) continue;
        }
        bool is_dir = it->is_directory(e);
        if (!is_dir && !include_files) continue;
        (is_dir ? dirs : files).push_back({{"name", name}, {"path", entry.string()}, {"is_dir", is_dir}});
        ++count;
    }
    return folders_then_files(std::move(dirs), std::move(files));
}

json roots_json(const std::vector<fs::path>& roots) {
    json out = json::array();
    for (const auto& r : roots) out.push_back(r.string());
    return out;
}

// One folder: its entries and where going up leads (its parent; "" for the list of allowed folders; null at
// the top). Without a path: the only allowed folder, or the list of them.
json browse_allowed(App& app, const std::string& raw, bool include_files) {
    std::vector<fs::path> roots = access_roots(app);
    if (roots.empty()) throw HttpError(409, "No allowed folder exists: choose a workspace folder in the settings");
    if (raw.empty() && roots.size() > 1) {
        json entries = json::array();
        for (const auto& r : roots) entries.push_back({{"name", r.string()}, {"path", r.string()}, {"is_dir", true}});
        return {{"path", ""}, {"entries", entries}, {"parent", nullptr}, {"roots", roots_json(roots)}};
    }
    fs::path folder = raw.empty() ? roots.front() : picker_folder(raw, roots);
    json parent = nullptr;
    if (std::find(roots.begin(), roots.end(), folder) == roots.end())
        parent = folder.parent_path().string();
    else if (roots.size() > 1)
        parent = "";
    return {{"path", folder.string()},
            {"entries", picker_listing(folder, roots, include_files)},
            {"parent", parent},
            {"roots", roots_json(roots)}};
}

// ---- the computer scan ----

json computer_entries(App& app, const std::string& ws) {
    json list = json::array();
    for (const auto& r :
         app.store.query("SELECT id, key, value, category, created_at, updated_at FROM worker_memory"
                         " WHERE workspace = ? AND category = ? ORDER BY id",
                         {ws, std::string(kComputerCategory)}))
        list.push_back({{"id", r.integer("id")},
                        {"key", r.text("key")},
                        {"value", r.text("value")},
                        {"category", r.text("category")},
                        {"created_at", r.text("created_at")},
                        {"updated_at", r.text("updated_at")}});
    return list;
}

}  // namespace

void register_chat_page_routes(App& app) {
    app.router.get(
        "/explore/browse-allowed",
        [&app](const Request& req) {
            return Response::json_body(
                browse_allowed(app, req.query_param("path"), req.query_param("include_files") == "true"));
        },
        RouteOptions(Access::Token, Work::Blocking));

    // Fills "computer" with the facts of this machine the user kept in the discovery review (each key once: a new
    // scan brings the values up to date). A body {"keep": [keys]} is that review's approval: it replaces the kept
    // set, and the facts no longer kept leave the memory.
    app.router.post(
        "/api/orvik/worker-memory/computer/scan",
        [&app](const Request& req) {
            std::string ws = cloud::signed_in_user(app, req).active_org_id;
            if (!discovery_consented(app))
                return Response::json_body({{"scanned", false},
                                            {"detail", localized(req, "This computer is looked at only after you agreed to it")},
                                            {"entries", json::array()}});
            if (!req.body.empty()) {
                auto keep = req.fields().text_list("keep", 64);
                if (!keep) throw HttpError(422, "Field required: keep");
                approve_computer_facts(app, std::set<std::string>(keep->begin(), keep->end()));
            }
            std::set<std::string> kept = approved_computer_facts(app);
            auto facts = computer_facts(app, asks_french(req));
            app.store.transaction([&] {
                for (const auto& key : computer_fact_keys())
                    if (!kept.count(key))
                        app.store.run("DELETE FROM worker_memory WHERE workspace = ? AND category = ? AND key = ?",
                                      {ws, std::string(kComputerCategory), key});
                std::string now = iso_now();
                for (const auto& [key, value] : facts) {
                    if (!kept.count(key)) continue;
                    if (app.store.run("UPDATE worker_memory SET value = ?, updated_at = ?"
                                      " WHERE workspace = ? AND category = ? AND key = ?",
                                      {value, now, ws, std::string(kComputerCategory), key}) > 0)
                        continue;
                    app.store.run(
                        "INSERT INTO worker_memory (workspace, category, key, value, document_id, document_name,"
                        " created_at, updated_at) VALUES (?, ?, ?, ?, NULL, NULL, ?, ?)",
                        {ws, std::string(kComputerCategory), key, value, now, now});
                }
            });
            app.events.broadcast("memory_updated", {{"category", kComputerCategory}});
            return Response::json_body({{"scanned", !kept.empty()}, {"entries", computer_entries(app, ws)}});
        },
        RouteOptions(Access::SignedIn, Work::Blocking));
}

}  // namespace wyk::backend
