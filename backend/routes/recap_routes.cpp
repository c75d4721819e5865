// Recap records, kept per workspace: create, list, detail and the fields the pages write (title, notes,
// times, folder). Processing (upload, transcription, synthesis) is not part of this group.
#include <cctype>

#include "routes/cloud.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxTextBytes = 2 * 1024 * 1024;

void check_id(const std::string& id) {
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (!ok) throw HttpError(400, "Invalid recap id");
}

json recap_json(const Row& r) {
    json status;
    if (auto parsed = parse_json(r.text("status")); parsed && parsed->is_object()) status = *parsed;
    return {{"id", r.text("id")},
            {"type", r.text("type")},
            {"title", r.text_or_null("title")},
            {"start", r.text_or_null("start")},
            {"end", r.text_or_null("end")},
            {"notes", r.text_or_null("notes")},
            {"synthesis", r.text_or_null("synthesis")},
            {"folder_id", r.text_or_null("folder_id")},
            {"participants_number", r.at("participants_number") == SqlValue(nullptr)
                                        ? json(nullptr)
                                        : json(r.integer("participants_number"))},
            {"status", status},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text("updated_at")}};
}

Row require_recap(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM recaps WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Recap not found");
    return rows[0];
}

// A member that may be a text or null; absent gives nothing.
std::optional<SqlValue> nullable_text(const Fields& body, const char* key, size_t max) {
    if (!body.has(key)) return std::nullopt;
    if (body.raw()[key].is_null()) return SqlValue(nullptr);
    return SqlValue(*body.text(key, max));
}

std::optional<SqlValue> folder_member(App& app, const std::string& ws, const Fields& body) {
    auto folder = nullable_text(body, "folder_id", 64);
    if (folder && std::holds_alternative<std::string>(*folder)) {
        const auto& id = std::get<std::string>(*folder);
        if (app.store.query("SELECT 1 FROM note_folders WHERE workspace = ? AND id = ?", {ws, id}).empty())
            throw HttpError(422, "Unknown folder: folder_id");
    }
    return folder;
}

}  // namespace

void register_recap_routes(App& app) {
    cloud::init_crypto();

    app.router.post("/api/recap/create", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        std::string type = body.text("type", 64).value_or("wyk-live");
        auto title = nullable_text(body, "title", 1000);
        std::string id = cloud::random_hex(16), now = cloud::iso_now();
        Row row = app.store.transaction([&] {
            SqlValue folder = folder_member(app, ws, body).value_or(SqlValue(nullptr));
            app.store.run(
                "INSERT INTO recaps (workspace, id, type, title, folder_id, created_at, updated_at)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)",
                {ws, id, type, title.value_or(SqlValue(nullptr)), folder, now, now});
            return require_recap(app, ws, id);
        });
        return Response::json_body(recap_json(row), 201);
    });

    app.router.get("/api/recap/list", [&app](const Request&) {
        auto rows = app.store.query("SELECT * FROM recaps WHERE workspace = ? ORDER BY created_at DESC, id",
                                    {cloud::current_workspace(app)});
        json items = json::array();
        for (const auto& r : rows) items.push_back(recap_json(r));
        return Response::json_body({{"items", items}});
    });

    app.router.get("/api/recap/{id}", [&app](const Request& req) {
        check_id(req.param("id"));
        return Response::json_body(recap_json(require_recap(app, cloud::current_workspace(app), req.param("id"))));
    });

    app.router.patch("/api/recap/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id);
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        // Read every member before writing any of them.
        std::vector<std::pair<const char*, SqlValue>> changes;
        for (const char* key : {"title", "notes", "synthesis", "start", "end"})
            if (auto v = nullable_text(body, key, kMaxTextBytes)) changes.emplace_back(key, *v);
        Row row = app.store.transaction([&] {
            require_recap(app, ws, id);
            if (auto folder = folder_member(app, ws, body)) changes.emplace_back("folder_id", *folder);
            for (auto& [column, value] : changes)
                app.store.run(std::string("UPDATE recaps SET \"") + column + "\" = ? WHERE workspace = ? AND id = ?",
                              {value, ws, id});
            app.store.run("UPDATE recaps SET updated_at = ? WHERE workspace = ? AND id = ?",
                          {cloud::iso_now(), ws, id});
            return require_recap(app, ws, id);
        });
        return Response::json_body(recap_json(row));
    });
}

}  // namespace wyk::backend
