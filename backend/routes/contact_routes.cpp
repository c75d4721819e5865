// The contacts of the signed-in account's CRM, relayed at /api/orvik/contacts: list (search, company,
// sort, paging), create, change and delete. Signed out, the list says it is not connected.
#include <algorithm>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxFieldBytes = 1000;
constexpr size_t kMaxLongFieldBytes = 20000;
constexpr int kMaxPage = 1000;

// The fields a client may write; `name` (a full name some records carry) is read only.
const std::vector<std::string>& writable_fields() {
    static const std::vector<std::string> fields = {
        "first_name", "last_name", "email",   "phone",   "enterprise",  "job_title", "relation_with_me",
        "contact_type", "linkedin", "website", "address", "description", "notes"};
    return fields;
}

void check_id(const std::string& id) {
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && std::isalnum(static_cast<unsigned char>(c));
    if (!ok) throw HttpError(400, "Invalid contact id");
}

// The members of a body: known fields only, each a text (or null to clear it on a change).
json contact_changes(const Fields& body, bool creating) {
    json out = json::object();
    for (const auto& [key, value] : body.raw().items()) {
        const auto& known = writable_fields();
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw HttpError(422, "Unknown field: " + key);
        if (value.is_null()) {
            if (!creating) out[key] = nullptr;
            continue;
        }
        size_t max = (key == "notes" || key == "description" || key == "address") ? kMaxLongFieldBytes : kMaxFieldBytes;
        std::string text = body.text(key.c_str(), max).value_or("");
        if (key == "contact_type" && !text.empty() && text != "person" && text != "company" && text != "other")
            throw HttpError(422, "contact_type must be person, company or other");
        if (key == "email" && !text.empty() && (text.find('@') == std::string::npos || text.find(' ') != std::string::npos))
            throw HttpError(422, "email is not an e-mail address");
        if (text.empty()) {
            if (!creating) out[key] = nullptr;
        } else {
            out[key] = text;
        }
    }
    return out;
}

std::string display_key(const json& c) {
    std::string first = text_member(c, "first_name"), last = text_member(c, "last_name");
    std::string both = first.empty() ? last : (last.empty() ? first : first + " " + last);
    if (!both.empty()) return to_lower(both);
    std::string name = text_member(c, "name");
    return to_lower(name.empty() ? text_member(c, "email") : name);
}

bool matches(const json& c, const std::string& needle) {
    if (needle.empty()) return true;
    for (const char* key : {"first_name", "last_name", "name", "email", "enterprise", "job_title", "relation_with_me"})
        if (to_lower(text_member(c, key)).find(needle) != std::string::npos) return true;
    return false;
}

json contact_json(const Row& row) {
    json c = parse_json(row.text("record")).value_or(json::object());
    c["id"] = row.text("id");
    c["created_at"] = row.text("created_at");
    return c;
}

Row require_contact(App& app, const std::string& org, const std::string& id) {
    auto rows = app.store.query("SELECT id, record, created_at FROM contacts WHERE workspace = ? AND id = ?", {org, id});
    if (rows.empty()) throw HttpError(404, "Contact not found");
    return rows[0];
}

int whole_number(const Request& req, const char* name, int fallback, int max) {
    std::string text = req.query_param(name);
    if (text.empty()) return fallback;
    if (text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(422, std::string(name) + " must be a whole number");
    return std::min(std::stoi(text), max);
}

json insert_contact(App& app, const std::string& org, json record) {
    std::string id = random_hex(16), now = iso_now();
    app.store.run("INSERT INTO contacts (id, workspace, record, created_at) VALUES (?, ?, ?, ?)",
                  {id, org, record.dump(), now});
    record["id"] = id;
    record["created_at"] = now;
    return record;
}

}  // namespace

void register_contact_routes(App& app) {
    app.router.get("/api/orvik/contacts", [&app](const Request& req) {
        std::optional<cloud::User> user;
        try {
            user = cloud::require_user(app);
        } catch (const HttpError&) {
            return Response::json_body({{"contacts", json::array()}, {"total", 0}, {"connected", false}});
        }
        std::string needle = to_lower(req.query_param("search"));
        std::string company = req.query_param("company");
        std::string sort = req.query_param("sort"), order = req.query_param("order");
        if (!sort.empty() && sort != "name" && sort != "company" && sort != "email" && sort != "created")
            throw HttpError(422, "sort must be name, company, email or created");
        if (!order.empty() && order != "asc" && order != "desc") throw HttpError(422, "order must be asc or desc");
        int limit = whole_number(req, "limit", kMaxPage, kMaxPage);
        int offset = whole_number(req, "offset", 0, 10000000);

        std::vector<json> all;
        for (const auto& row : app.store.query(
                 "SELECT id, record, created_at FROM contacts WHERE workspace = ? ORDER BY created_at, rowid",
                 {user->active_org_id})) {
            json c = contact_json(row);
            if (!matches(c, needle)) continue;
            if (!company.empty() && text_member(c, "enterprise") != company) continue;
            all.push_back(std::move(c));
        }
        if (!sort.empty()) {
            auto key = [&](const json& c) {
                if (sort == "name") return display_key(c);
                if (sort == "company") return to_lower(text_member(c, "enterprise"));
                if (sort == "email") return to_lower(text_member(c, "email"));
                return text_member(c, "created_at");
            };
            bool desc = order == "desc";
            std::stable_sort(all.begin(), all.end(),
                             [&](const json& a, const json& b) { return desc ? key(b) < key(a) : key(a) < key(b); });
        }
        json page = json::array();
        for (size_t i = static_cast<size_t>(offset); i < all.size() && page.size() < static_cast<size_t>(limit); ++i)
            page.push_back(all[i]);
        return Response::json_body({{"contacts", page}, {"total", all.size()}, {"connected", true}});
    });

    app.router.post(
        "/api/orvik/contacts",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            json record = contact_changes(req.fields(), true);
            if (record.empty()) throw HttpError(422, "A contact needs at least one field");
            return Response::json_body(insert_contact(app, user.active_org_id, record), 201);
        },
        Access::SignedIn);

    app.router.patch(
        "/api/orvik/contacts/{id}",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            std::string id = req.param("id");
            check_id(id);
            json changes = contact_changes(req.fields(), false);
            json updated = app.store.transaction([&] {
                Row row = require_contact(app, user.active_org_id, id);
                json record = parse_json(row.text("record")).value_or(json::object());
                for (const auto& [key, value] : changes.items()) {
                    if (value.is_null()) record.erase(key);
                    else record[key] = value;
                }
                app.store.run("UPDATE contacts SET record = ? WHERE workspace = ? AND id = ?",
                              {record.dump(), user.active_org_id, id});
                record["id"] = id;
                record["created_at"] = row.text("created_at");
                return record;
            });
            return Response::json_body(updated);
        },
        Access::SignedIn);

    app.router.del(
        "/api/orvik/contacts/{id}",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            std::string id = req.param("id");
            check_id(id);
            if (app.store.run("DELETE FROM contacts WHERE workspace = ? AND id = ?", {user.active_org_id, id}) == 0)
                throw HttpError(404, "Contact not found");
            return Response::json_body({{"deleted", true}, {"id", id}});
        },
        Access::SignedIn);

    if (!app.config.test_hooks) return;
    // Seeds the signed-in account's CRM, full names included (which clients cannot write).
    app.router.post(
        "/api/test/orvik/contacts",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            json list = req.json_body();
            if (!list.is_array()) throw HttpError(422, "Expected a list of contacts");
            json made = json::array();
            app.store.transaction([&] {
                for (const auto& c : list) {
                    if (!c.is_object()) throw HttpError(422, "Expected a list of contacts");
                    json record = json::object();
                    for (const auto& [key, value] : c.items())
                        if (value.is_string()) record[key] = value;
                    made.push_back(insert_contact(app, user.active_org_id, record));
                }
            });
            return Response::json_body({{"contacts", made}});
        },
        Access::SignedIn);
}

}  // namespace wyk::backend
