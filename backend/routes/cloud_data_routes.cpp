// The part of the maker's cloud data service the pages reach through supabase-js: the "accounts" table
// (row reads and updates, limited to the caller's own rows) and the "account_image" storage bucket. It
// lives under /cloud on the stand-in's port and checks the data-service token itself (no backend token).
#include "core/multipart.h"
#include "core/text.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

using namespace cloud;

// Answers reads and updates of account rows, and uploads, deletions and public reads of stored
// images. A row request goes through table_request, which settles the table, the caller and the
// query in that order; visible_rows then loads what the user may see and filters it in memory, and
// rows_answer shapes the reply. Uploads and deletions go through caller as well, then tie the
// object to the caller's account by the leading part of its name. Helpers that can refuse return a
// variant of their result or a finished Response, which the handler passes straight on. The
// handlers themselves keep nothing between requests.
constexpr const char* kAccountImageBucket = "account_image";
// These names must stay in step with the keys account_row writes. parse_filters admits only names
// from this list, and matches and project then index a const row by them, where a key that is
// absent would be undefined behaviour in the JSON library.
const char* kAccountColumns[] = {"id",        "name", "picture_url", "primary_owner_user_id", "personal_account",
                                 "created_at"};

// The body has the four members of a PostgREST error, with details and hint present as nulls. The
// HTTP status travels only in the status line, unlike in storage_error, which repeats it in the
// body as a string.
Response rest_error(unsigned status, const std::string& code, const std::string& message) {
    return Response::json_body({{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}}, status);
}

Response storage_error(unsigned status, const std::string& error, const std::string& message) {
    return Response::json_body({{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}},
                               status);
}

// The caller's user id from the public key and the bearer token, or the refusal.
std::variant<std::string, Response> caller(App& app, const Request& req, bool storage) {
    // Both halves of the data service share the same checks but not the same error body, so the
    // storage flag picks the shape once here.
    auto refuse = [storage](const std::string& msg) {
        return storage ? storage_error(401, "Unauthorized", msg) : rest_error(401, "PGRST301", msg);
    };
    if (req.header("apikey") != anon_key(app)) return refuse("Invalid API key");
    std::string auth = req.header("authorization");
    const std::string prefix = "Bearer ";
    // compare looks at no more than the first seven characters, so a shorter or empty header
    // simply differs and does not throw. The match is case-sensitive: "Bearer abc" leaves "abc"
    // for token_user, while "bearer abc" is refused.
    if (auth.compare(0, prefix.size(), prefix) != 0) return refuse("Missing bearer token");
    auto user = token_user(app, auth.substr(prefix.size()), "data");
    if (!user) return refuse("JWT expired");
    return *user;
}

// Turns a stored row into the shape the page sees: the integer column "personal" becomes the
// boolean "personal_account", and a picture that is not set stays null instead of becoming an
// empty string.
json account_row(const Row& r) {
    return {{"id", r.text("id")},
            {"name", r.text("name")},
            {"picture_url", r.text_or_null("picture_url")},
            {"primary_owner_user_id", r.text("primary_owner_user_id")},
            {"personal_account", r.integer("personal") != 0},
            {"created_at", r.text("created_at")}};
}

bool known_column(const std::string& c) {
    for (const char* k : kAccountColumns)
        if (c == k) return true;
    return false;
}

// Query filters "column=eq.value"; everything else but select is refused.
struct Filters {
    // Column and expected text, with the "eq." already cut off. A row has to satisfy every pair.
    std::vector<std::pair<std::string, std::string>> eq;
    std::vector<std::string> select;  // empty: all
};

std::variant<Filters, Response> parse_filters(const Request& req) {
    Filters f;
    for (const auto& [key, value] : req.query) {
        if (key == "select") {
            if (value == "*" || value.empty()) continue;
            size_t pos = 0;
            // The bound is <= so that the text after a trailing comma is looked at too. For
            // "id,name" the first turn takes "id" and moves pos to 3, the second finds no comma,
            // takes "name" and stops. For "id," the second turn starts at pos 3, takes an empty
            // name and is refused as an unknown column.
            while (pos <= value.size()) {
                size_t comma = value.find(',', pos);
                std::string col = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                if (!known_column(col)) return rest_error(400, "42703", "column accounts." + col + " does not exist");
                f.select.push_back(col);
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
            continue;
        }
        // These parameters are accepted and have no effect: a limit does not shorten the answer.
        // Other parameters that are not columns, such as "order", fall through to the unknown
        // column refusal below.
        if (key == "limit" || key == "columns") continue;
        if (!known_column(key)) return rest_error(400, "42703", "column accounts." + key + " does not exist");
        // rfind with position 0 tests only the start of the value, so "eq.abc" passes and gives
        // "abc", while "neq.abc" is refused. The value after the prefix may be empty.
        if (value.rfind("eq.", 0) != 0) return rest_error(400, "PGRST100", "only eq filters are supported");
        f.eq.emplace_back(key, value.substr(3));
    }
    return f;
}

bool matches(const json& row, const Filters& f) {
    for (const auto& [col, value] : f.eq) {
        const json& v = row[col];
        // Query values arrive as text, so the row's value is brought to text before comparing:
        // personal_account=eq.true matches a JSON true.
        std::string text = v.is_string()    ? v.get<std::string>()
                           : v.is_boolean() ? (v.get<bool>() ? "true" : "false")
                                            : "";
        // A null column matches only the word "null". Without the separate case its empty text
        // would match a filter with an empty value.
        if (v.is_null() ? value != "null" : text != value) return false;
    }
    return true;
}

// Applied after filtering, so a row can be filtered by a column that is not selected. A column
// selected twice appears once, as it is the same key.
json project(const json& row, const Filters& f) {
    if (f.select.empty()) return row;
    json out = json::object();
    for (const auto& c : f.select) out[c] = row[c];
    return out;
}

// Rows of "accounts" the user may see (the accounts the user belongs to), filtered.
std::vector<json> visible_rows(App& app, const std::string& user_id, const Filters& f) {
    // Membership decides what can be read, so this includes accounts the user belongs to without
    // owning them. The PATCH handler narrows the result to owned accounts itself.
    auto rows = app.store.query(
        "SELECT a.* FROM cloud_accounts a JOIN cloud_members m ON m.account_id = a.id WHERE m.user_id = ? ORDER BY "
        "a.id",
        {user_id});
    std::vector<json> out;
    for (const auto& r : rows) {
        json j = account_row(r);
        if (matches(j, f)) out.push_back(j);
    }
    return out;
}

Response rows_answer(const Request& req, const std::vector<json>& rows, const Filters& f) {
    json list = json::array();
    for (const auto& r : rows) list.push_back(project(r, f));
    // supabase-js sends this media type when the page asks for a single object. Exactly one row is
    // then required, and it is sent bare, without the array around it; none or several give 406.
    // Without the header an empty result is an ordinary empty array.
    if (req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos) {
        if (list.size() != 1)
            return rest_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned");
        return Response::json_body(list[0]);
    }
    return Response::json_body(list);
}

// A request on a table: only "accounts" exists; then the caller and the query filters, or the refusal.
struct TableRequest {
    std::string user;
    Filters filters;
};

std::variant<TableRequest, Response> table_request(App& app, const Request& req) {
    // The table is checked before the credentials, so an unknown table gives 404 even to a caller
    // without a token.
    if (req.param("table") != "accounts")
        return rest_error(404, "42P01", "relation \"public." + req.param("table") + "\" does not exist");
    auto who = caller(app, req, false);
    if (auto* refusal = std::get_if<Response>(&who)) return *refusal;
    auto filters = parse_filters(req);
    if (auto* refusal = std::get_if<Response>(&filters)) return *refusal;
    return TableRequest{std::get<std::string>(std::move(who)), std::get<Filters>(std::move(filters))};
}

// Cuts the name at the first "-", "." or "/": "acc1-logo.png" and "acc1/logo.png" both give
// "acc1", and a name with none of them is returned whole. The result can equal an account id only
// if the id has none of these characters itself.
std::string bucket_prefix_owner(const std::string& name) { return name.substr(0, name.find_first_of("-./")); }

}  // namespace

void register_cloud_data_routes(App& app) {
    init_crypto();

    app.router.get(
        "/cloud/rest/v1/{table}",
        [&app](const Request& req) {
            auto asked = table_request(app, req);
            if (auto* refusal = std::get_if<Response>(&asked)) return *refusal;
            auto& [user, f] = std::get<TableRequest>(asked);
            return rows_answer(req, visible_rows(app, user, f), f);
        },
        Access::Open);

    // Row updates: only "name" and "picture_url", only on accounts the caller owns.
    app.router.patch(
        "/cloud/rest/v1/{table}",
        [&app](const Request& req) {
            auto asked = table_request(app, req);
            if (auto* refusal = std::get_if<Response>(&asked)) return *refusal;
            auto& [user, f] = std::get<TableRequest>(asked);
            // Without a filter the update would reach every account the caller owns.
            if (f.eq.empty()) return rest_error(400, "21000", "UPDATE requires a WHERE clause");
            JsonFault fault;
            auto parsed = parse_json(req.body, &fault);
            if (fault == JsonFault::TooDeep) return rest_error(422, "PGRST102", "JSON nests too deeply");
            // A body that does not parse becomes a JSON null, which the object check below refuses
            // together with arrays, plain values and an empty object.
            json body = parsed.value_or(json());
            if (!body.is_object() || body.empty()) return rest_error(400, "PGRST102", "Empty or invalid json");
            // The whole body is checked before anything is written, so one bad column refuses the
            // request with no row changed. The loop also limits the keys to two fixed names, which
            // the UPDATE below relies on because it puts the key into the SQL text. Only the
            // picture may be null.
            for (const auto& [key, value] : body.items()) {
                if (key != "picture_url" && key != "name")
                    return rest_error(403, "42501", "permission denied for column " + key);
                if (!value.is_string() && !(value.is_null() && key == "picture_url"))
                    return rest_error(400, "22P02", "invalid value for column " + key);
            }
            std::vector<json> updated;
            app.store.transaction([&] {
                // Rows are taken by value because each copy is edited below. They are read inside
                // the transaction, so the selection and the writes belong together.
                for (json row : visible_rows(app, user, f)) {
                    // An account the caller can see but does not own is passed over without an
                    // error; it is just absent from the returned rows.
                    if (row["primary_owner_user_id"] != user) continue;
                    for (const auto& [key, value] : body.items()) {
                        app.store.run("UPDATE cloud_accounts SET " + key + " = ? WHERE id = ?",
                                      {value.is_null() ? SqlValue(nullptr) : SqlValue(value.get<std::string>()),
                                       row["id"].get<std::string>()});
                        // Carries the new value into the copy so that the answer needs no second
                        // query. The filters are not applied again: with name=eq.A and a body
                        // setting the name to "B", the row is still returned, now with "B".
                        row[key] = value;
                    }
                    updated.push_back(row);
                }
            });
            if (req.header("prefer").find("return=representation") != std::string::npos)
                return rows_answer(req, updated, f);
            return Response::no_content();
        },
        Access::Open);

    // Upload under a name of the caller's own account ("<account id>" followed by "-", "." or "/").
    auto upload = [&app](const Request& req) {
        auto who = caller(app, req, true);
        if (auto* refusal = std::get_if<Response>(&who)) return *refusal;
        const std::string& user = std::get<std::string>(who);
        std::string bucket = req.param("bucket"), name = req.param("name");
        if (bucket != kAccountImageBucket) return storage_error(404, "Bucket not found", "Bucket not found");
        if (!valid_object_name(name)) return storage_error(400, "Invalid key", "Invalid object name: " + name);
        auto u = find_user(app, user);
        if (!u || bucket_prefix_owner(name) != u->account_id)
            return storage_error(403, "Unauthorized", "new row violates row-level security policy");
        std::string content_type = req.header("content-type");
        // A plain upload is the body itself, described by the request's own content type. For a
        // multipart form both values are replaced below by those of the file part, so the type and
        // size checks apply to the file and not to the form around it.
        std::string data = req.body;
        if (auto boundary = multipart_boundary(content_type)) {
            auto parts = parse_multipart(req.body, *boundary);
            if (!parts) return storage_error(400, "Invalid request", "The multipart form is not well formed");
            const FormPart* file = nullptr;
            // A part counts as the file if it has a filename or an empty field name. The loop does
            // not stop at the first, so with several the last one is stored.
            for (const auto& p : *parts)
                if (p.filename || p.name.empty()) file = &p;
            if (!file) return storage_error(400, "Invalid request", "No file in the form");
            content_type = file->content_type;
            data = file->data;
        }
        if (image_extension(content_type).empty())
            return storage_error(415, "invalid_mime_type", "mime type " + content_type + " is not supported");
        if (data.empty()) return storage_error(400, "Invalid request", "The file is empty");
        if (data.size() > kMaxImageBytes)
            return storage_error(413, "Payload too large", "The object exceeded the maximum allowed size");
        // Replacing an existing object has to be asked for, by PUT or by the x-upsert header with
        // exactly "true". Otherwise a name that is taken gives 409.
        bool upsert = req.method == "PUT" || req.header("x-upsert") == "true";
        if (!put_object(app, bucket, name, content_type, data, user, upsert))
            return storage_error(409, "Duplicate", "The resource already exists");
        return Response::json_body({{"Key", bucket + "/" + name}, {"Id", random_hex(16)}});
    };
    app.router.post("/cloud/storage/v1/object/{bucket}/{name...}", upload, Access::Open);
    app.router.put("/cloud/storage/v1/object/{bucket}/{name...}", upload, Access::Open);

    app.router.del(
        "/cloud/storage/v1/object/{bucket}",
        [&app](const Request& req) {
            auto who = caller(app, req, true);
            if (auto* refusal = std::get_if<Response>(&who)) return *refusal;
            std::string bucket = req.param("bucket");
            if (bucket != kAccountImageBucket) return storage_error(404, "Bucket not found", "Bucket not found");
            JsonFault fault;
            auto parsed = parse_json(req.body, &fault);
            if (fault == JsonFault::TooDeep) return storage_error(422, "Invalid request", "JSON nests too deeply");
            if (!parsed) return storage_error(400, "Invalid request", "Body must be JSON with prefixes");
            json body = std::move(*parsed);
            if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
                return storage_error(400, "Invalid request", "Body must be JSON with prefixes");
            auto u = find_user(app, std::get<std::string>(who));
            json removed = json::array();
            for (const auto& p : body["prefixes"]) {
                if (!p.is_string()) continue;
                std::string name = p.get<std::string>();
                // Names outside the caller's account are skipped, not refused, so one request may
                // mix them with the caller's own. The answer lists only what was actually removed.
                if (!u || bucket_prefix_owner(name) != u->account_id) continue;
                if (remove_object(app, bucket, name)) removed.push_back({{"name", name}, {"bucket_id", bucket}});
            }
            return Response::json_body(removed);
        },
        Access::Open);

    // Objects of the public buckets: anyone may read them (image elements send no credentials).
    app.router.get(
        "/cloud/storage/v1/object/public/{bucket}/{name...}",
        [&app](const Request& req) {
            // A bucket that is not public gets the same answer as an object that does not exist,
            // so the reply does not tell the two apart.
            if (!public_bucket(req.param("bucket"))) return storage_error(404, "not_found", "Object not found");
            auto rows = app.store.query("SELECT content_type, data FROM cloud_objects WHERE bucket = ? AND name = ?",
                                        {req.param("bucket"), req.param("name")});
            if (rows.empty()) return storage_error(404, "not_found", "Object not found");
            Response r;
            r.content_type = rows[0].text("content_type");
            r.body = rows[0].text("data");
            return r;
        },
        Access::Open);
}

}  // namespace wyk::backend
