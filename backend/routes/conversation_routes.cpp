// Conversations of the active workspace: list, detail, create, title, flags and deletes.
#include "core/time.h"
#include "routes/routes.h"
#include "services/chat_turns.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

// Reads and writes rows of the conversations table, each found by workspace and id together.
// Handlers that change a row first require it, then answer with a summary built from the row read
// back. Deletion also records the id with the chat turn service in the same transaction, since an
// answer may still be running. Messages are kept as JSON text in the row and are parsed whenever a
// summary or the detail is built.
constexpr size_t kMaxIdBytes = 200;
constexpr size_t kMaxTextBytes = 1000;

// The stored message list; anything else (not JSON, nested too deeply, not a list) reads as empty.
json stored_messages(const Row& r) {
    // One damaged message list therefore shows as an empty conversation and does not make the
    // whole list request fail.
    auto messages = parse_json(r.text("messages"));
    return messages && messages->is_array() ? std::move(*messages) : json::array();
}

// The list, the detail and the changing routes share this shape. The message count is not stored
// but comes from parsing the messages, so each row listed costs a parse of its full text.
json summary(const Row& r) {
    json messages = stored_messages(r);
    return {{"id", r.text("id")},
            {"title", r.text("title")},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text("updated_at")},
            {"project_id", r.text_or_null("project_id")},
            {"pinned", r.integer("pinned") != 0},
            {"settled_at", r.text_or_null("settled_at")},
            {"message_count", messages.size()},
            {"chat_type", r.text_or_null("chat_type")},
            {"repo_path", r.text_or_null("repo_path")},
            {"folder", r.text_or_null("folder")},
            {"model", r.text_or_null("model")},
            {"wyk_activated", r.integer("wyk_activated") != 0}};
}

// Absence is an ordinary result here, which creation relies on; require below turns it into a 404
// for the other callers.
std::optional<Row> find(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM conversations WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

Row require(App& app, const std::string& ws, const std::string& id) {
    auto row = find(app, ws, id);
    if (!row) throw HttpError(404, "Conversation not found");
    return *row;
}

// Optional text columns hold NULL and not an empty string, so sending "" is how a client clears
// one.
SqlValue or_null(const std::string& s) { return s.empty() ? SqlValue(nullptr) : SqlValue(s); }

}  // namespace

void register_conversation_routes(App& app) {
    cloud::init_crypto();

    app.router.get("/conversations", [&app](const Request&) {
        // The id breaks ties between equal update times, which keeps the order steady from one
        // request to the next.
        auto rows = app.store.query("SELECT * FROM conversations WHERE workspace = ? ORDER BY updated_at DESC, id",
                                    {cloud::current_workspace(app)});
        json list = json::array();
        for (const auto& r : rows) list.push_back(summary(r));
        return Response::json_body({{"conversations", list}});
    });

    // Creates the row, or marks an existing one as started by the user when wyk_activated is sent.
    app.router.post("/conversations", [&app](const Request& req) {
        Fields body = req.fields();
        // The client chooses the id, so sending the same request again meets the row made the
        // first time.
        std::string id = body.required_text("id", kMaxIdBytes);
        std::string title = body.text("title", kMaxTextBytes).value_or("New conversation");
        auto activated = body.boolean("wyk_activated");
        json messages = body.raw().value("messages", json::array());
        // Checked before storing, because stored_messages would read anything but a list as empty
        // and hide the mistake.
        if (!messages.is_array()) throw HttpError(422, "Field must be a list: messages");
        std::string now = iso_now();
        std::string created = body.text("created_at", 64).value_or(now);
        // Times fall back in a chain: with only created_at sent, both columns take it; with
        // neither, both take the same now.
        std::string updated = body.text("updated_at", 64).value_or(created);
        std::string project = body.text("project_id", kMaxTextBytes).value_or("");
        std::string recap = body.text("recap_id", kMaxTextBytes).value_or("");
        std::string ws = cloud::current_workspace(app);
        // The lookup and the insert share a transaction, so that two requests with the same id do
        // not both try to create the row.
        auto row = app.store.transaction([&] {
            // For an existing row the title, messages and times sent are ignored. Only a true
            // wyk_activated has an effect; false does not take the mark away. The answer is 201 in
            // both cases.
            if (auto existing = find(app, ws, id)) {
                if (activated && *activated)
                    app.store.run("UPDATE conversations SET wyk_activated = 1 WHERE workspace = ? AND id = ?",
                                  {ws, id});
                return require(app, ws, id);
            }
            app.store.run(
                "INSERT INTO conversations (workspace, id, title, created_at, updated_at, project_id, recap_id,"
                " wyk_activated, messages) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {ws, id, title, created, updated, or_null(project), or_null(recap),
                 int64_t(activated.value_or(false) ? 1 : 0), messages.dump()});
            return require(app, ws, id);
        });
        return Response::json_body(summary(row), 201);
    });

    app.router.get("/conversations/{id}", [&app](const Request& req) {
        Row r = require(app, cloud::current_workspace(app), req.param("id"));
        json out = summary(r);
        out["messages"] = stored_messages(r);
        return Response::json_body(out);
    });

    app.router.patch("/conversations/{id}/title", [&app](const Request& req) {
        auto title = req.fields().text("title", kMaxTextBytes);
        if (!title) throw HttpError(422, "Missing field: title");
        std::string ws = cloud::current_workspace(app);
        // An update that matches no row changes nothing and raises no error, so the 404 has to
        // come from this lookup.
        require(app, ws, req.param("id"));
        app.store.run("UPDATE conversations SET title = ?, updated_at = ? WHERE workspace = ? AND id = ?",
                      {*title, iso_now(), ws, req.param("id")});
        return Response::json_body(summary(require(app, ws, req.param("id"))));
    });

    // Each field is optional, and one that is absent leaves its column alone, so a client can
    // change a single flag without sending the rest.
    app.router.patch("/conversations/{id}/flags", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app), id = req.param("id");
        auto pinned = body.boolean("pinned");
        auto settled = body.boolean("settled");
        auto clear_type = body.boolean("clear_chat_type");
        auto chat_type = body.text("chat_type", 64);
        auto project = body.text("project_id", kMaxTextBytes);
        auto repo = body.text("repo_path", 4096);
        auto folder = body.text("folder", kMaxTextBytes);
        auto model = body.text("model", kMaxTextBytes);
        // The fields are read before this point, so a malformed one is refused before the first
        // column changes; the updates then apply together.
        app.store.transaction([&] {
            require(app, ws, id);
            // A column name cannot be bound as a parameter, so it is joined into the statement.
            // Pass only literals here, as the calls below do, and never request text.
            auto set = [&](const char* column, SqlValue v) {
                app.store.run(std::string("UPDATE conversations SET ") + column + " = ? WHERE workspace = ? AND id = ?",
                              {std::move(v), ws, id});
            };
            if (pinned) set("pinned", int64_t(*pinned ? 1 : 0));
            // The column holds when the conversation was settled, not a yes or no: true stamps the
            // present time, even over an earlier one, and false clears it.
            if (settled) set("settled_at", *settled ? SqlValue(iso_now()) : SqlValue(nullptr));
            // Clearing wins when a request carries both clear_chat_type and a chat_type.
            if (clear_type && *clear_type)
                set("chat_type", nullptr);
            else if (chat_type)
                set("chat_type", or_null(*chat_type));
            // Of these fields only the project moves updated_at, which brings the conversation to
            // the top of the list; pinning or changing the model leaves its place.
            if (project) {
                set("project_id", or_null(*project));
                set("updated_at", iso_now());
            }
            if (repo) set("repo_path", or_null(*repo));
            if (folder) set("folder", or_null(*folder));
            if (model) set("model", or_null(*model));
        });
        return Response::json_body(summary(require(app, ws, id)));
    });

    // Deleting is idempotent: a conversation that is already gone counts as deleted. A deleted one is
    // remembered, so that an answer still running for it stops and does not bring it back.
    app.router.del("/conversations/{id}", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app);
        // Remembering and deleting share a transaction, so a running answer does not see the row
        // gone without the note that it was deleted on purpose.
        app.store.transaction([&] {
            remember_deleted_conversation(app, ws, req.param("id"));
            app.store.run("DELETE FROM conversations WHERE workspace = ? AND id = ?", {ws, req.param("id")});
        });
        return Response::no_content();
    });

    app.router.del("/conversations", [&app](const Request&) {
        std::string ws = cloud::current_workspace(app);
        app.store.transaction([&] {
            // The ids must be collected before the delete below, as afterwards nothing is left to
            // tell which conversations to remember.
            for (const auto& row : app.store.query("SELECT id FROM conversations WHERE workspace = ?", {ws}))
                remember_deleted_conversation(app, ws, row.text("id"));
            app.store.run("DELETE FROM conversations WHERE workspace = ?", {ws});
        });
        return Response::no_content();
    });
}

}  // namespace wyk::backend
