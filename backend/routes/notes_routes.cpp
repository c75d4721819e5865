// Notes and the folders that notes and recaps share, kept per workspace.
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

// Each handler resolves the current workspace and uses it in every statement it runs, so an id
// from another workspace looks the same as a missing one. Writes that depend on a check do both in
// one transaction and read the row back. The stored row then becomes JSON, which serves as both
// the answer and the published change. Changes go out after the write, under app_note, app_folder
// or app_recap.
constexpr size_t kMaxTitleBytes = 1000;
constexpr size_t kMaxBodyBytes = 2 * 1024 * 1024;
constexpr size_t kMaxFolderNameBytes = 200;

// Answers and published changes share this shape, so a listener can treat both alike. A null
// folder_id means that the note is unfiled.
json note_json(const Row& r) {
    return {{"id", r.text("id")},
            {"title", r.text("title")},
            {"body", r.text("body")},
            {"folder_id", r.text_or_null("folder_id")},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text_or_null("updated_at")}};
}

json folder_json(const Row& r) {
    return {{"id", r.text("id")}, {"name", r.text("name")}, {"created_at", r.text("created_at")}};
}

// Thrown inside a transaction callback, the 404 ends the callback before its later statements run.
Row require_note(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM user_notes WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Note not found");
    return rows[0];
}

Row require_folder(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM note_folders WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Folder not found");
    return rows[0];
}

// A folder name: trimmed, not empty.
std::string folder_name(const Fields& body) {
    // The length limit goes to required_text, so it applies before trimming and surrounding spaces
    // count towards it.
    std::string name = trim(body.required_text("name", kMaxFolderNameBytes));
    // A name made only of spaces is empty once trimmed and gets the answer of a missing one.
    if (name.empty()) throw HttpError(422, "Missing field: name");
    return name;
}

// The `folder_id` member of a body: absent (nothing), null (unfiled) or the id of a folder of this workspace.
std::optional<SqlValue> folder_member(App& app, const std::string& ws, const Fields& body) {
    // The result has two layers: the outer one is empty when the member is absent, the inner one
    // when it is null. No length limit is set here, as check_id looks at the id next.
    auto folder = body.nullable_text("folder_id", std::string::npos, "Field must be a text or null: folder_id");
    if (!folder) return std::nullopt;
    // A value that holds NULL is not the same as nothing: the note's PATCH clears the column for
    // the first and leaves it alone for the second.
    if (!*folder) return SqlValue(nullptr);
    const std::string& id = **folder;
    check_id(id, "folder");
    // The lookup includes the workspace, so a folder of another one is refused too. The status is
    // 422 and not 404 because the wrong id is in the body, not in the path.
    if (app.store.query("SELECT 1 FROM note_folders WHERE workspace = ? AND id = ?", {ws, id}).empty())
        throw HttpError(422, "Unknown folder: folder_id");
    return SqlValue(id);
}

// A row whose folder went away: now unfiled.
void publish_unfiled(App& app, const char* table, const std::string& ws, const std::string& id) {
    // Only the id and the cleared folder_id are sent, unlike the full row after a create or edit,
    // so a listener has to merge this into what it holds.
    app.changes.publish(table, "UPDATE", ws, {{"id", id}, {"folder_id", nullptr}});
}

}  // namespace

void register_notes_routes(App& app) {
    cloud::init_crypto();

    app.router.get("/api/notes/list", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app);
        std::vector<Row> rows;
        // There are three cases: no folder_id lists all notes, "folder_id=null" or an empty
        // "folder_id=" lists the unfiled ones, and any other value lists that folder.
        if (!req.query.count("folder_id")) {
            // The id breaks ties between notes with the same updated_at, which keeps the order
            // stable between calls.
            rows = app.store.query("SELECT * FROM user_notes WHERE workspace = ? ORDER BY updated_at DESC, id", {ws});
        } else if (std::string folder = req.query_param("folder_id"); folder == "null" || folder.empty()) {
            rows = app.store.query(
                "SELECT * FROM user_notes WHERE workspace = ? AND folder_id IS NULL ORDER BY updated_at DESC, id", {ws});
        } else {
            // The folder itself is not looked up, so a well-formed id that matches no folder gives
            // an empty list and not a 404.
            check_id(folder, "folder");
            rows = app.store.query(
                "SELECT * FROM user_notes WHERE workspace = ? AND folder_id = ? ORDER BY updated_at DESC, id", {ws, folder});
        }
        json items = json::array();
        for (const auto& r : rows) items.push_back(note_json(r));
        return Response::json_body({{"items", items}});
    });

    app.router.post("/api/notes/create", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        // Title and body are both optional: a note created without them stores empty texts, not
        // NULL.
        std::string title = body.text("title", kMaxTitleBytes).value_or("");
        std::string text = body.text("body", kMaxBodyBytes).value_or("");
        // One timestamp fills both created_at and updated_at, so a note that was never edited has
        // the two equal.
        std::string id = random_hex(16), now = iso_now();
        Row row = app.store.transaction([&] {
            // On creation an absent folder_id and a null one mean the same, so both end up as
            // NULL. The check shares the transaction with the insert, so both see the same
            // folders.
            SqlValue folder = folder_member(app, ws, body).value_or(SqlValue(nullptr));
            app.store.run(
                "INSERT INTO user_notes (workspace, id, title, body, folder_id, created_at, updated_at)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)",
                {ws, id, title, text, folder, now, now});
            return require_note(app, ws, id);
        });
        json note = note_json(row);
        // This is reached only when the transaction returned, so a refused folder or failed insert
        // publishes nothing.
        app.changes.publish("app_note", "INSERT", ws, note);
        return Response::json_body(note, 201);
    });

    app.router.get("/api/notes/folders", [&app](const Request&) {
        auto rows = app.store.query("SELECT * FROM note_folders WHERE workspace = ? ORDER BY created_at, id",
                                    {cloud::current_workspace(app)});
        json items = json::array();
        for (const auto& r : rows) items.push_back(folder_json(r));
        return Response::json_body({{"items", items}});
    });

    app.router.post("/api/notes/folders", [&app](const Request& req) {
        std::string name = folder_name(req.fields());
        std::string ws = cloud::current_workspace(app), id = random_hex(16);
        app.store.run("INSERT INTO note_folders (workspace, id, name, created_at) VALUES (?, ?, ?, ?)",
                      {ws, id, name, iso_now()});
        json folder = folder_json(require_folder(app, ws, id));
        app.changes.publish("app_folder", "INSERT", ws, folder);
        return Response::json_body(folder, 201);
    });

    app.router.patch("/api/notes/folders/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "folder");
        std::string name = folder_name(req.fields());
        std::string ws = cloud::current_workspace(app);
        Row row = app.store.transaction([&] {
            // The first call turns an unknown id into a 404 before the update, and the second
            // reads the new name back for the answer.
            require_folder(app, ws, id);
            app.store.run("UPDATE note_folders SET name = ? WHERE workspace = ? AND id = ?", {name, ws, id});
            return require_folder(app, ws, id);
        });
        json folder = folder_json(row);
        app.changes.publish("app_folder", "UPDATE", ws, folder);
        return Response::json_body(folder);
    });

    // The folder's notes and recaps move to Unfiled.
    app.router.del("/api/notes/folders/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "folder");
        std::string ws = cloud::current_workspace(app);
        // These live outside the transaction because the changes are published from them once it
        // is over.
        std::vector<Row> notes, recaps;
        app.store.transaction([&] {
            require_folder(app, ws, id);
            // The ids must be collected before the updates: once folder_id is NULL, the same
            // filter would find no rows.
            notes = app.store.query("SELECT id FROM user_notes WHERE workspace = ? AND folder_id = ?", {ws, id});
            recaps = app.store.query("SELECT id FROM recaps WHERE workspace = ? AND folder_id = ?", {ws, id});
            // Rows are detached before the folder is deleted, so none keeps the id of a folder
            // that is gone. updated_at stays as it was, so the notes keep their place in the list.
            app.store.run("UPDATE user_notes SET folder_id = NULL WHERE workspace = ? AND folder_id = ?", {ws, id});
            app.store.run("UPDATE recaps SET folder_id = NULL WHERE workspace = ? AND folder_id = ?", {ws, id});
            app.store.run("DELETE FROM note_folders WHERE workspace = ? AND id = ?", {ws, id});
        });
        // Moved rows are announced before the folder's removal: a folder with two notes and one
        // recap gives three updates, then one delete.
        for (const auto& r : notes) publish_unfiled(app, "app_note", ws, r.text("id"));
        for (const auto& r : recaps) publish_unfiled(app, "app_recap", ws, r.text("id"));
        app.changes.publish("app_folder", "DELETE", ws, {{"id", id}});
        return Response::json_body({{"deleted", true}, {"id", id}});
    });

    app.router.get("/api/notes/{id}", [&app](const Request& req) {
        check_id(req.param("id"), "note");
        return Response::json_body(note_json(require_note(app, cloud::current_workspace(app), req.param("id"))));
    });

    app.router.patch("/api/notes/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "note");
        Fields body = req.fields();
        // An empty optional means that the member was absent and its column stays as it is, while
        // an empty text is a value and is stored.
        auto title = body.text("title", kMaxTitleBytes);
        auto text = body.text("body", kMaxBodyBytes);
        std::string ws = cloud::current_workspace(app);
        Row row = app.store.transaction([&] {
            require_note(app, ws, id);
            // The folder is checked before the first update, so an unknown one stops the edit with
            // no column written.
            auto folder = folder_member(app, ws, body);
            if (title) app.store.run("UPDATE user_notes SET title = ? WHERE workspace = ? AND id = ?", {*title, ws, id});
            if (text) app.store.run("UPDATE user_notes SET body = ? WHERE workspace = ? AND id = ?", {*text, ws, id});
            // This tests only the outer layer: {"folder_id": null} passes and writes NULL, while a
            // body without the member skips the update.
            if (folder)
                app.store.run("UPDATE user_notes SET folder_id = ? WHERE workspace = ? AND id = ?", {*folder, ws, id});
            // This runs even when no other column changed, so a PATCH with {} still moves the note
            // to the top of the list.
            app.store.run("UPDATE user_notes SET updated_at = ? WHERE workspace = ? AND id = ?", {iso_now(), ws, id});
            return require_note(app, ws, id);
        });
        json note = note_json(row);
        app.changes.publish("app_note", "UPDATE", ws, note);
        return Response::json_body(note);
    });

    app.router.del("/api/notes/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "note");
        std::string ws = cloud::current_workspace(app);
        // The count of deleted rows replaces a lookup: zero means that this workspace has no such
        // note, so deleting twice gives 404 the second time.
        if (app.store.run("DELETE FROM user_notes WHERE workspace = ? AND id = ?", {ws, id}) == 0)
            throw HttpError(404, "Note not found");
        app.changes.publish("app_note", "DELETE", ws, {{"id", id}});
        return Response::json_body({{"deleted", true}, {"id", id}});
    });
}

}  // namespace wyk::backend
