// Recap records, kept per workspace: create, list, detail and the fields the pages write (title, notes,
// times, folder); upload and retry start processing of the recap's stored streams; the stored transcript,
// live highlights and the meetings starting soon.
#include <cctype>
#include <ctime>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/recap_processing.h"
#include "services/recap_streams.h"

namespace wyk::backend {

namespace {

// 2,097,152: the length limit the recap PATCH passes for its text members.
constexpr size_t kMaxTextBytes = 2 * 1024 * 1024;

// Shape shared by the create, list, detail, update and starting-soon answers. The transcript is
// left out, since it has its own route.
json recap_json(const Row& r) {
    // A default json is null, so a status column that is empty, unreadable or not a JSON object is
    // answered as null instead of failing the whole list.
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
            {"language", r.text_or_null("language")},
            {"description", r.text_or_null("description")},
            {"meeting_status", r.text("meeting_status")},
            {"event", [&] {
                 // Same rule as for status: anything but a stored JSON object is answered as null.
                 auto e = parse_json(r.text("event"));
                 return e && e->is_object() ? *e : json(nullptr);
             }()},
            {"created_at", r.text("created_at")},
            {"updated_at", r.text("updated_at")}};
}

// The workspace is part of the lookup, so another workspace's recap gives the same 404 as an id
// that does not exist. Writers call it first inside their transaction, so the throw comes before
// any UPDATE or DELETE.
Row require_recap(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM recaps WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Recap not found");
    return rows[0];
}

SqlValue sql_text(const std::optional<std::string>& text) { return text ? SqlValue(*text) : SqlValue(nullptr); }

// Three outcomes: nullopt when the body has no folder_id (leave the column alone), SQL NULL when
// it is null (take the recap out of its folder), and the id when that folder exists in the same
// workspace. Any other id throws 422. It is called inside the caller's transaction, so the folder
// lookup and the write that relies on it belong together.
std::optional<SqlValue> folder_member(App& app, const std::string& ws, const Fields& body) {
    auto folder = body.nullable_text("folder_id", 64);
    if (!folder) return std::nullopt;
    if (*folder && app.store.query("SELECT 1 FROM note_folders WHERE workspace = ? AND id = ?", {ws, **folder}).empty())
        throw HttpError(422, "Unknown folder: folder_id");
    return sql_text(*folder);
}

// ISO text (UTC, milliseconds) of now plus `seconds`.
std::string iso_in(int64_t seconds) { return iso_time_ms(std::time(nullptr) + seconds); }

// The language goes through the same check as a recap id. An absent member gives nullopt, which
// callers treat as "not stated" and not as an error.
std::optional<std::string> language_member(const Fields& body) {
    auto language = body.text("language", 16);
    if (language && !valid_recap_id(*language)) throw HttpError(422, "Invalid language");
    return language;
}

// Starts processing: the recording is found from the id alone (its stored streams), never from a path
// the request names.
json start_processing(App& app, RecapProcessor& processor, const std::string& id, const Fields& body) {
    check_id(id, "recap");
    std::string ws = cloud::current_workspace(app);
    auto language = language_member(body);
    // The existence check, the language and the pending status go together: an unknown recap
    // throws 404 before anything is written. Without a language in the body, the stored one stays
    // as it is.
    app.store.transaction([&] {
        require_recap(app, ws, id);
        if (language)
            app.store.run("UPDATE recaps SET language = ? WHERE workspace = ? AND id = ?", {*language, ws, id});
        set_recap_status(app, ws, id, "pending", "preprocessing", 0);
        return 0;
    });
    // Queued after the transaction has returned, so a recap that was refused never reaches the
    // processor. An empty text stands for no language sent.
    processor.enqueue(ws, id, language.value_or(""));
    return {{"id", id}, {"status", "pending"}};
}

}  // namespace

void register_recap_routes(App& app) {
    cloud::init_crypto();
    // Shared by app.services and the handlers that capture it, so the processor lives as long as
    // any of them holds it.
    auto processor = std::make_shared<RecapProcessor>(app);
    app.services.push_back(processor);

    app.router.post("/api/recap/upload/{id}", [&app, processor](const Request& req) {
        // 202, because the work is merely queued when the answer goes out; the recap's status is
        // pending at that point.
        return Response::json_body(start_processing(app, *processor, req.param("id"), req.fields()), 202);
    });

    app.router.post("/api/recap/retry/{id}", [&app, processor](const Request& req) {
        return Response::json_body(start_processing(app, *processor, req.param("id"), req.fields()), 202);
    });

    // A new synthesis: processing again from the transcript already kept (or the streams).
    app.router.post("/api/recap/synthesize/{id}", [&app, processor](const Request& req) {
        Fields body = req.fields();
        body.text("selected_template", 200);
        return Response::json_body(start_processing(app, *processor, req.param("id"), body), 202);
    });

    // Planned meetings only (a calendar event behind them): a recording's own start is no meeting to come.
    app.router.get("/api/recap/starting-soon", [&app](const Request&) {
        // The window runs from 15 minutes ago to 24 hours ahead: at 12:00 it covers 11:45 today to
        // 12:00 tomorrow, so a meeting that has just begun is still listed. Times are compared as
        // text, which follows time order for the fixed UTC form iso_in writes. The 'null' test
        // drops an event saved as JSON null, and the IS NULL test is needed because != on a NULL
        // meeting_status would not be true.
        auto rows = app.store.query(
            "SELECT * FROM recaps WHERE workspace = ? AND start IS NOT NULL AND start >= ? AND start <= ?"
            " AND event IS NOT NULL AND event != '' AND event != 'null'"
            " AND (meeting_status IS NULL OR meeting_status != 'finished') ORDER BY start",
            {cloud::current_workspace(app), iso_in(-15 * 60), iso_in(24 * 3600)});
        json items = json::array();
        for (const auto& r : rows) items.push_back(recap_json(r));
        return Response::json_body({{"items", items}});
    });

    app.router.get("/api/recap/{id}/transcript", [&app](const Request& req) {
        check_id(req.param("id"), "recap");
        Row row = require_recap(app, cloud::current_workspace(app), req.param("id"));
        // A recap with no transcript yet answers an empty list; 404 is kept for an unknown recap.
        auto segments = parse_json(row.text("transcript"));
        return Response::json_body(segments && segments->is_array() ? *segments : json::array());
    });

    // Replaces the whole transcript with the segments sent; it does not merge them into the stored
    // ones.
    app.router.patch("/api/recap/{id}/transcript", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "recap");
        Fields body = req.fields();
        const json& raw = body.raw();
        if (!raw.contains("segments") || !raw["segments"].is_array()) throw HttpError(422, "segments must be a list");
        json segments = json::array();
        // Each segment is rebuilt from four known members, so anything else sent with it is
        // dropped. One bad segment refuses the whole request, before the store is touched.
        for (const auto& s : raw["segments"]) {
            if (!s.is_object() || !s.contains("speaker") || !s["speaker"].is_string() || !s.contains("content") ||
                !s["content"].is_string())
                throw HttpError(422, "Each segment needs a speaker and a content");
            double start = s.contains("start") && s["start"].is_number() ? s["start"].get<double>() : 0;
            // A missing or non-numeric start counts as 0 and a missing end as the start: a segment
            // sent with start 4.5 and no end is stored as 4.5 to 4.5.
            double end = s.contains("end") && s["end"].is_number() ? s["end"].get<double>() : start;
            segments.push_back({{"speaker", s["speaker"]}, {"start", start}, {"end", end}, {"content", s["content"]}});
        }
        std::string ws = cloud::current_workspace(app);
        app.store.transaction([&] {
            require_recap(app, ws, id);
            app.store.run("UPDATE recaps SET transcript = ? WHERE workspace = ? AND id = ?", {segments.dump(), ws, id});
            return 0;
        });
        // Published after the transaction, so a 404 announces nothing. The event carries just the
        // id; a listener that wants the text has to fetch the transcript.
        app.changes.publish("app_recap", "UPDATE", ws, {{"id", id}});
        return Response::json_body({{"segments", segments.size()}});
    });

    app.router.post("/api/recap/{id}/live-highlights", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "recap");
        // Called for its 404 alone: the highlights are built from the lists in the request, not
        // from the stored row.
        require_recap(app, cloud::current_workspace(app), id);
        Fields body = req.fields();
        language_member(body);
        const json& raw = body.raw();
        // A member that is absent or not an array counts as an empty list, so a first call can
        // leave out the existing items and groups.
        auto list = [&](const char* key) { return raw.contains(key) && raw[key].is_array() ? raw[key] : json::array(); };
        return Response::json_body(highlight_patch(list("transcript"), list("existing_items"), list("existing_groups")));
    });

    app.router.post("/api/recap/create", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        std::string type = body.text("type", 64).value_or("wyk-live");
        // Flattens the two optionals: an absent title and a null one both end up as NULL in the
        // row.
        auto title = body.nullable_text("title", 1000).value_or(std::nullopt);
        std::string id = random_hex(16), now = iso_now();
        // An unknown folder throws 422 before the INSERT, so no recap is left behind.
        Row row = app.store.transaction([&] {
            SqlValue folder = folder_member(app, ws, body).value_or(SqlValue(nullptr));
            app.store.run(
                "INSERT INTO recaps (workspace, id, type, title, folder_id, created_at, updated_at)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)",
                {ws, id, type, sql_text(title), folder, now, now});
            // Read back instead of assembled here, so the answer also shows what the table gives
            // the columns the INSERT does not name.
            return require_recap(app, ws, id);
        });
        json recap = recap_json(row);
        app.changes.publish("app_recap", "INSERT", ws, recap);
        return Response::json_body(recap, 201);
    });

    app.router.get("/api/recap/list", [&app](const Request&) {
        // The id breaks ties between recaps created at the same moment, which keeps the order
        // steady from one call to the next.
        auto rows = app.store.query("SELECT * FROM recaps WHERE workspace = ? ORDER BY created_at DESC, id",
                                    {cloud::current_workspace(app)});
        json items = json::array();
        for (const auto& r : rows) items.push_back(recap_json(r));
        return Response::json_body({{"items", items}});
    });

    app.router.get("/api/recap/{id}", [&app](const Request& req) {
        check_id(req.param("id"), "recap");
        return Response::json_body(recap_json(require_recap(app, cloud::current_workspace(app), req.param("id"))));
    });

    // A partial update: an absent member leaves its column alone, null clears it, and a text
    // replaces it.
    app.router.patch("/api/recap/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "recap");
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        // Read every member before writing any of them.
        std::vector<std::pair<const char*, SqlValue>> changes;
        // These literals serve both as body members and as column names, so the SQL joined below
        // never contains a name taken from the request.
        for (const char* key : {"title", "notes", "synthesis", "start", "end"})
            if (auto v = body.nullable_text(key, kMaxTextBytes)) changes.emplace_back(key, sql_text(*v));
        Row row = app.store.transaction([&] {
            require_recap(app, ws, id);
            // Looked up before the first UPDATE, so an unknown folder refuses the request with the
            // title, notes and times untouched.
            if (auto folder = folder_member(app, ws, body)) changes.emplace_back("folder_id", *folder);
            // The column is quoted because "end" is an SQL keyword.
            for (auto& [column, value] : changes)
                app.store.run(std::string("UPDATE recaps SET \"") + column + "\" = ? WHERE workspace = ? AND id = ?",
                              {value, ws, id});
            // Runs even when changes is empty, so a body with no known member still moves
            // updated_at.
            app.store.run("UPDATE recaps SET updated_at = ? WHERE workspace = ? AND id = ?",
                          {iso_now(), ws, id});
            return require_recap(app, ws, id);
        });
        json recap = recap_json(row);
        app.changes.publish("app_recap", "UPDATE", ws, recap);
        return Response::json_body(recap);
    });

    // Only a recap nothing was put in goes (one opened with "New recap" and left as it came): no title, notes,
    // times, recording, transcript or written recap, and no chat about it.
    app.router.del("/api/recap/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "recap");
        std::string ws = cloud::current_workspace(app);
        app.store.transaction([&] {
            require_recap(app, ws, id);
            // A returned row means there is something to keep. COALESCE treats NULL and '' alike
            // for the text columns, and a transcript of '[]' counts as none, while start, end,
            // status and event count as soon as they are not NULL. Type and folder are not tested:
            // a recap created in a folder without a title can go, one titled "Budget" gives 409.
            // The second SELECT has its own two placeholders, hence ws and id twice.
            auto kept = app.store.query(
                "SELECT 1 FROM recaps WHERE workspace = ? AND id = ? AND (COALESCE(title, '') <> ''"
                " OR COALESCE(notes, '') <> '' OR COALESCE(synthesis, '') <> '' OR start IS NOT NULL"
                " OR \"end\" IS NOT NULL OR status IS NOT NULL OR COALESCE(transcript, '') NOT IN ('', '[]')"
                " OR event IS NOT NULL OR COALESCE(description, '') <> '')"
                " UNION ALL SELECT 1 FROM conversations WHERE workspace = ? AND recap_id = ?",
                {ws, id, ws, id});
            // Thrown inside the transaction, so the check and the DELETE act on the same state of
            // the recap.
            if (!kept.empty()) throw HttpError(409, "This recap holds content and is kept");
            app.store.run("DELETE FROM recaps WHERE workspace = ? AND id = ?", {ws, id});
        });
        app.changes.publish("app_recap", "DELETE", ws, {{"id", id}});
        return Response::json_body({{"deleted", true}, {"id", id}});
    });

    // Leaves the function early, so a route registered below this line exists only with test hooks
    // on; ordinary routes belong above it.
    if (!app.config.test_hooks) return;
    // A calendar meeting starting in `in_seconds` (default 30) for `minutes` (default 30).
    app.router.post("/api/test/recap/upcoming", [&app](const Request& req) {
        Fields body = req.fields();
        std::string ws = cloud::current_workspace(app);
        int64_t in = body.integer("in_seconds").value_or(30);
        int64_t minutes = body.integer("minutes").value_or(30);
        std::string title = body.text("title", 1000).value_or("Weekly sync");
        std::string url = body.text("meeting_url", 2000).value_or("https://meet.example.com/abc-defg-hij");
        // The event column is what makes this a planned meeting for starting-soon, which skips
        // recaps without one.
        json event = {{"meeting_url", url}, {"key_features", json::array()}};
        std::string id = random_hex(16), now = iso_now();
        // With the defaults the start is 30 seconds from now and the end 30 + 30 * 60 = 1830
        // seconds from now, inside the starting-soon window.
        app.store.run(
            "INSERT INTO recaps (workspace, id, type, title, start, \"end\", event, created_at, updated_at)"
            " VALUES (?, ?, 'teams', ?, ?, ?, ?, ?, ?)",
            {ws, id, title, iso_in(in), iso_in(in + minutes * 60), event.dump(), now, now});
        return Response::json_body(recap_json(require_recap(app, ws, id)), 201);
    });
}

}  // namespace wyk::backend
