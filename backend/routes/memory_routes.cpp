// What the agent keeps about the user and itself, per workspace: memory texts by category ("/memory/"), the
// agent's own profile text ("/soul"), short keyed worker memory items by category
// ("/api/orvik/worker-memory/") and the account memory record ("/api/orvik/account-memory"). Memory texts and
// items are services/memory.h's; their changes are announced on /ws as "memory_updated" with the category.
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/memory.h"

namespace wyk::backend {

using namespace memory;

namespace {

// Reads and writes go straight to the store's tables or through the shared memory functions, and
// each write answers with the stored result. Two notions of workspace are in use: memory texts and
// the profile text belong to the current workspace, while worker memory and the account record
// take the active organisation of the signed-in user. Worker memory writes check their whole input
// first, then test and change rows in the store, and announce the category only once the change is
// made. The account record is one JSON text per workspace, completed with defaults when read.
constexpr size_t kMaxCategoryBytes = 100;
// This and the other limits are compared with std::string::size(), which counts bytes, so text
// outside ASCII reaches them with fewer characters.
constexpr size_t kMaxTextBytes = 1024 * 1024;
constexpr size_t kMaxDocumentNameBytes = 500;
constexpr size_t kMaxDocumentIdBytes = 200;
constexpr size_t kMaxProfileFieldBytes = 10000;
constexpr size_t kMaxProfileFields = 50;
constexpr size_t kMaxPreferencesBytes = 64 * 1024;

// A text member that must be a string (possibly empty): 422 when absent or of another type.
std::string string_member(const json& body, const char* key, size_t max_bytes) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) throw HttpError(422, std::string("Field must be a string: ") + key);
    // A reference, so an overlong text is refused before it is copied. The empty string passes,
    // which is how a text is cleared.
    const auto& s = it->get_ref<const std::string&>();
    if (s.size() > max_bytes) throw HttpError(422, std::string("Field is too long: ") + key);
    return s;
}

json read_soul(App& app, const std::string& ws) {
    auto rows = app.store.query("SELECT content, updated_at FROM agent_souls WHERE workspace = ?", {ws});
    // A workspace without a row reads as the empty text; the null time tells it from a text that
    // was saved empty.
    if (rows.empty()) return {{"content", ""}, {"updated_at", nullptr}};
    return {{"content", rows[0].text("content")}, {"updated_at", rows[0].text("updated_at")}};
}

// ---- worker memory ----

json entries(const std::vector<Row>& rows) {
    json list = json::array();
    for (const auto& r : rows) list.push_back(item_json(r));
    return {{"entries", list}};
}

// "deep_memory" in a write's path is the collection of every category: a new item takes its body's
// category, and a change or deletion finds the item whatever its category.
constexpr const char* kDeepMemory = "deep_memory";

// For "deep_memory" the id alone picks the item, but the workspace stays in the condition, so an
// id from another workspace is not found.
std::optional<Row> find_written_item(App& app, const std::string& ws, const std::string& category, int64_t id) {
    if (category != kDeepMemory) return find_item(app, ws, category, id);
    auto rows = app.store.query("SELECT * FROM worker_memory WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

int64_t item_id(const std::string& text) {
    // 18 digits stay below the 64-bit limit of about 9.2e18, so stoll cannot overflow. Signs,
    // blanks and letters are refused with the same 404 as an id that does not exist.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(404, "Memory item not found");
    return std::stoll(text);
}

// The stored form of document_id: a string or number kept as JSON text; null clears it.
SqlValue document_id_of(const json& v) {
    if (v.is_null()) return nullptr;
    // Keeping the JSON text preserves the type: the number 7 is stored as 7 and the string "7"
    // with its quotes. An empty string, a fraction or a boolean is refused.
    if (v.is_number_integer() || (v.is_string() && !v.get_ref<const std::string&>().empty())) {
        std::string dumped = v.dump();
        // The limit applies to the dumped text, quotes and escapes included, so a plain string may
        // have 198 bytes.
        if (dumped.size() > kMaxDocumentIdBytes) throw HttpError(422, "Field is too long: document_id");
        return dumped;
    }
    throw HttpError(422, "Field must be a string, a whole number or null: document_id");
}

SqlValue document_name_of(const json& v) {
    if (v.is_null()) return nullptr;
    if (!v.is_string()) throw HttpError(422, "Field must be a string or null: document_name");
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > kMaxDocumentNameBytes) throw HttpError(422, "Field is too long: document_name");
    // An empty name is stored as NULL, the same as a null one, so "no name" has a single form. An
    // empty document_id, by contrast, is refused.
    return s.empty() ? SqlValue(nullptr) : SqlValue(s);
}

bool key_taken(App& app, const std::string& ws, const std::string& category, const std::string& key,
               int64_t except_id) {
    // except_id leaves out the item being changed, which would otherwise clash with its own key. A
    // new item passes -1, which no id taken from a path can equal.
    return !app.store
                .query("SELECT id FROM worker_memory WHERE workspace = ? AND category = ? AND key = ? AND id != ?",
                       {ws, category, key, except_id})
                .empty();
}

const char* kKeyTaken = "A memory item with this key already exists in this category";

// ---- account memory ----

const std::vector<std::string> kProfileFields = {"first_name", "last_name", "email",   "phone", "title",
                                                 "birthday",   "location",  "address", "bio"};
// These lists say which fields are present in a record even when unset, not which are allowed;
// checked_profile accepts other names too.
const std::vector<std::string> kCompanyFields = {"name", "about", "address", "website", "industry", "tax_information"};

json blank(const std::vector<std::string>& fields) {
    // Started as an object so that the result is {} rather than null for an empty list.
    json out = json::object();
    for (const auto& f : fields) out[f] = nullptr;
    return out;
}

// An object of text-or-null members; the known fields are always present.
json checked_profile(const json& body, const char* name, const std::vector<std::string>& fields) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_object()) throw HttpError(422, std::string("Field must be an object: ") + name);
    // Counts the members sent, known and unknown alike, before any is looked at.
    if (it->size() > kMaxProfileFields) throw HttpError(422, std::string("Too many fields in ") + name);
    // The sent values are laid over a blank record, not over the stored one. A profile of only
    // {"email": "a"} therefore sets email and leaves the other eight known fields null.
    json out = blank(fields);
    for (const auto& [key, value] : it->items()) {
        // Tested first because the messages below repeat the key.
        if (key.empty() || key.size() > 100 || !plain_text(key))
            throw HttpError(422, std::string("Field name not allowed in ") + name);
        if (!value.is_null() && !value.is_string())
            throw HttpError(422, std::string("Field must be a string or null: ") + name + "." + key);
        if (value.is_string() && value.get_ref<const std::string&>().size() > kMaxProfileFieldBytes)
            throw HttpError(422, std::string("Field is too long: ") + name + "." + key);
        // An empty text becomes null, so an unset field has one form however the client sends it.
        out[key] = value.is_string() && value.get_ref<const std::string&>().empty() ? json(nullptr) : value;
    }
    return out;
}

json read_account_memory(App& app, const std::string& ws) {
    // The defaults stand for a workspace with no row and for a record that does not parse as an
    // object. A stored part replaces its default whole; the fields inside it are not merged.
    json record = {{"profile", blank(kProfileFields)}, {"company", blank(kCompanyFields)}, {"preferences", json::object()}};
    auto rows = app.store.query("SELECT record FROM account_memory WHERE workspace = ?", {ws});
    if (!rows.empty())
        if (auto stored = parse_json(rows[0].text("record")); stored && stored->is_object())
            for (const char* part : {"profile", "company", "preferences"})
                if (stored->contains(part)) record[part] = (*stored)[part];
    return record;
}

// Used by the routes registered with Access::SignedIn; the others ask for the current workspace
// instead.
std::string workspace_of(App& app, const Request& req) { return cloud::signed_in_user(app, req).active_org_id; }

}  // namespace

void register_memory_routes(App& app) {
    // Memory texts: one markdown text per category; an unknown category reads as the empty text.
    app.router.get("/memory/{category}", [&app](const Request& req) {
        return Response::json_body(
            read_text(app, cloud::current_workspace(app), checked_category(req.param("category"))));
    });
    app.router.put("/memory/{category}", [&app](const Request& req) {
        std::string category = checked_category(req.param("category"));
        // Category and content are both checked before anything is written, so a refused request
        // changes nothing.
        std::string content = string_member(req.json_object(), "content", kMaxTextBytes);
        return Response::json_body(write_text(app, cloud::current_workspace(app), category, content));
    });

    app.router.get("/soul", [&app](const Request&) {
        return Response::json_body(read_soul(app, cloud::current_workspace(app)));
    });
    app.router.put("/soul", [&app](const Request& req) {
        std::string content = string_member(req.json_object(), "content", kMaxTextBytes);
        // Taken once, so the write and the read that answers the request concern the same
        // workspace even if the current one changes in between.
        std::string ws = cloud::current_workspace(app);
        // One row per workspace: the first save inserts it and later ones replace text and time.
        // The conflict clause relies on workspace being unique in this table.
        app.store.run(
            "INSERT INTO agent_souls (workspace, content, updated_at) VALUES (?, ?, ?)"
            " ON CONFLICT (workspace) DO UPDATE SET content = excluded.content, updated_at = excluded.updated_at",
            {ws, content, iso_now()});
        return Response::json_body(read_soul(app, ws));
    });

    // Worker memory: all categories, or one.
    app.router.get(
        "/api/orvik/worker-memory",
        [&app](const Request& req) {
            // The newest change comes first; the id settles the order of items with the same time,
            // so it does not vary between requests.
            return Response::json_body(entries(app.store.query(
                "SELECT * FROM worker_memory WHERE workspace = ? ORDER BY updated_at DESC, id DESC",
                {workspace_of(app, req)})));
        },
        Access::SignedIn);
    app.router.get(
        "/api/orvik/worker-memory/{category}",
        [&app](const Request& req) {
            // Reading takes the category literally: "deep_memory" matches only items stored under
            // that very name here, unlike in the writing routes.
            std::string category = checked_category(req.param("category"));
            return Response::json_body(entries(app.store.query(
                "SELECT * FROM worker_memory WHERE workspace = ? AND category = ? ORDER BY updated_at DESC, id DESC",
                {workspace_of(app, req), category})));
        },
        Access::SignedIn);

    // A new item lives in the path's category; a body category, when sent, must name the same one, except
    // under "deep_memory", where the body's category is the item's.
    app.router.post(
        "/api/orvik/worker-memory/{category}",
        [&app](const Request& req) {
            std::string ws = workspace_of(app, req);
            std::string category = checked_category(req.param("category"));
            Fields fields = req.fields();
            const json& body = fields.raw();
            // A missing member is passed on as null, so checked_key and checked_value judge it
            // together with values of the wrong type.
            std::string key = checked_key(body.value("key", json()));
            std::string value = checked_value(body.value("value", json()));
            if (category == kDeepMemory) {
                // Without a category in the body the item is stored under "deep_memory" itself.
                if (auto sent = fields.text("category", std::string::npos)) category = checked_category(*sent);
            } else if (body.contains("category") && !body["category"].is_null() && body["category"] != category) {
                throw HttpError(422, "The item's category differs from the category of the path");
            }
            // The last input checks; after these only a key already in use should be refused
            // inside the transaction.
            SqlValue document_id = document_id_of(body.value("document_id", json()));
            SqlValue document_name = document_name_of(body.value("document_name", json()));
            // Testing the key and inserting belong together: apart, two requests with the same key
            // could both pass the test and both insert.
            auto row = app.store.transaction([&] {
                if (key_taken(app, ws, category, key, -1)) throw HttpError(409, kKeyTaken);
                // One time for both columns, so a new item has equal created_at and updated_at
                // until its first change.
                std::string now = iso_now();
                app.store.run(
                    "INSERT INTO worker_memory (workspace, category, key, value, document_id, document_name,"
                    " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {ws, category, key, value, document_id, document_name, now, now});
                // Read back within the transaction, before another insert can change the last id.
                // The row was just stored under this workspace and category, so the optional holds
                // a value.
                return *find_item(app, ws, category, app.store.last_insert_id());
            });
            // Sent after the transaction, so a listener that reads at once finds the new item.
            announce(app, category);
            return Response::json_body(item_json(row), 201);
        },
        Access::SignedIn);

    // Changes only the members sent; a "category" member moves the item to that category.
    app.router.put(
        "/api/orvik/worker-memory/{category}/{id}",
        [&app](const Request& req) {
            std::string ws = workspace_of(app, req);
            std::string category = checked_category(req.param("category"));
            int64_t id = item_id(req.param("id"));
            Fields fields = req.fields();
            const json& body = fields.raw();
            // The column names come from the literals below, not from the request, since they are
            // joined into the SQL text; the values are bound as parameters.
            std::vector<std::pair<const char*, SqlValue>> sets;
            std::optional<std::string> key, target;
            // The inner assignment also keeps the checked key for the clash test in the
            // transaction.
            if (body.contains("key")) sets.emplace_back("key", *(key = checked_key(body["key"])));
            if (body.contains("value")) sets.emplace_back("value", checked_value(body["value"]));
            // target stays empty unless a move is asked for, and later code uses that to tell a
            // move from a plain change.
            if (auto sent = fields.text("category", std::string::npos)) {
                target = checked_category(*sent);
                sets.emplace_back("category", *target);
            }
            // Presence is tested rather than value: a null clears the column, while a member left
            // out keeps it.
            if (body.contains("document_id")) sets.emplace_back("document_id", document_id_of(body["document_id"]));
            if (body.contains("document_name"))
                sets.emplace_back("document_name", document_name_of(body["document_name"]));
            auto row = app.store.transaction([&] {
                auto current = find_written_item(app, ws, category, id);
                if (!current) throw HttpError(404, "Memory item not found");
                // From here on category is the item's real one, which both the clash test and the
                // announcement after the transaction need.
                if (category == kDeepMemory) category = current->text("category");
                // A move alone can clash too: an item with key "tone" cannot go to a category that
                // already has "tone". So the test runs on the final key and final category,
                // whichever of them was sent.
                std::string final_key = key.value_or(current->text("key"));
                if (key_taken(app, ws, target.value_or(category), final_key, id)) throw HttpError(409, kKeyTaken);
                // Added for every request that gets this far, so a body with no known member still
                // renews the time.
                sets.emplace_back("updated_at", iso_now());
                // One statement for each column; the transaction makes them take effect together.
                // The id alone is enough here because the lookup above has tied it to the
                // workspace.
                for (auto& [column, value] : sets)
                    app.store.run(std::string("UPDATE worker_memory SET ") + column + " = ? WHERE id = ?",
                                  {value, id});
                return app.store.query("SELECT * FROM worker_memory WHERE id = ?", {id})[0];
            });
            announce(app, category);
            // A move changes two lists, so the category left and the one entered are both
            // announced, but a move to the same category only once.
            if (target && *target != category) announce(app, *target);
            return Response::json_body(item_json(row));
        },
        Access::SignedIn);

    app.router.del(
        "/api/orvik/worker-memory/{category}/{id}",
        [&app](const Request& req) {
            std::string ws = workspace_of(app, req);
            std::string category = checked_category(req.param("category"));
            int64_t id = item_id(req.param("id"));
            // Looked up before the deletion, both to answer 404 and because the item's real
            // category, needed for the announcement, is gone with the row.
            auto current = find_written_item(app, ws, category, id);
            if (!current) throw HttpError(404, "Memory item not found");
            category = current->text("category");
            app.store.run("DELETE FROM worker_memory WHERE workspace = ? AND id = ?", {ws, id});
            announce(app, category);
            return Response::json_body({{"deleted", id}});
        },
        Access::SignedIn);

    // The account memory record, read and written whole.
    app.router.get(
        "/api/orvik/account-memory",
        [&app](const Request& req) { return Response::json_body(read_account_memory(app, workspace_of(app, req))); },
        Access::SignedIn);
    app.router.put(
        "/api/orvik/account-memory",
        [&app](const Request& req) {
            std::string ws = workspace_of(app, req);
            json body = req.json_object();
            // Profile and company are both required, and each replaces its stored part; only
            // preferences may be left out.
            json record = {{"profile", checked_profile(body, "profile", kProfileFields)},
                           {"company", checked_profile(body, "company", kCompanyFields)}};
            app.store.transaction([&] {
                // Preferences left out keep their stored value. It is read inside the transaction
                // so that a change made by another request just before is not overwritten with an
                // older copy.
                record["preferences"] =
                    body.contains("preferences") ? body["preferences"] : read_account_memory(app, ws)["preferences"];
                // Measured as JSON text, since preferences may have any shape. The check precedes
                // the write, so a refusal leaves the stored record alone.
                if (record["preferences"].dump().size() > kMaxPreferencesBytes)
                    throw HttpError(422, "Field is too long: preferences");
                app.store.run(
                    "INSERT INTO account_memory (workspace, record, updated_at) VALUES (?, ?, ?)"
                    " ON CONFLICT (workspace) DO UPDATE SET record = excluded.record, updated_at = excluded.updated_at",
                    {ws, record.dump(), iso_now()});
            });
            return Response::json_body(read_account_memory(app, ws));
        },
        Access::SignedIn);

    // Everything registered below this line exists only with test hooks on, so a regular route has
    // to be added above it.
    if (!app.config.test_hooks) return;

    // The agent writing a memory text or a worker memory item (by key, added or replaced), as during a chat.
    app.router.post("/api/test/agent/memory", [&app](const Request& req) {
        json body = req.json_object();
        std::string category = checked_category(string_member(body, "category", kMaxCategoryBytes));
        std::string ws = cloud::current_workspace(app);
        // The presence of "key" chooses the kind of write: without it the body is a memory text
        // with "content", with it an item with "value".
        if (!body.contains("key"))
            return Response::json_body(write_text(app, ws, category, string_member(body, "content", kMaxTextBytes)));
        std::string key = checked_key(body["key"]);
        return Response::json_body(put_item(app, ws, category, key, checked_value(body.value("value", json()))));
    });
}

}  // namespace wyk::backend
