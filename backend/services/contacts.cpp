/*
 * Each contact is one JSON document in a single column, with its id, workspace and creation time
 * in columns beside it. changes_of turns a request body into an object where null means "clear
 * this field", and update merges such an object into the stored document. Reads run the other way:
 * a row is parsed, the column values are laid over it, and search filters the results in memory.
 * The statements all name the workspace, so an id from another workspace ends in the same 404 as
 * an unknown one.
 */
#include "services/contacts.h"

#include <algorithm>

#include "core/text.h"
#include "core/time.h"

namespace wyk::backend::contacts {

namespace {

constexpr size_t kMaxFieldBytes = 1000;
constexpr size_t kMaxLongFieldBytes = 20000;

// The fields a client may write; `name` (a full name some records carry) is read only.
const std::vector<std::string>& writable_fields() {
    static const std::vector<std::string> fields = {
        "first_name", "last_name", "email",   "phone",   "enterprise",  "job_title", "relation_with_me",
        "contact_type", "linkedin", "website", "address", "description", "notes"};
    return fields;
}

bool matches(const json& c, const std::string& needle) {
    // The needle must already be lower-cased, as search does; here only the contact's fields are.
    if (needle.empty()) return true;
    for (const char* key : {"first_name", "last_name", "name", "email", "enterprise", "job_title", "relation_with_me"})
        if (to_lower(text_member(c, key)).find(needle) != std::string::npos) return true;
    return false;
}

json contact_json(const Row& row) {
    // A document that does not parse counts as empty, so a damaged row still appears with its id
    // instead of failing the whole list.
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

}  // namespace

json changes_of(const Fields& body, bool creating) {
    json out = json::object();
    for (const auto& [key, value] : body.raw().items()) {
        const auto& known = writable_fields();
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw HttpError(422, "Unknown field: " + key);
        if (value.is_null()) {
            // While creating there is nothing to clear, so the field is left out; on a change the
            // null stays for update to act on.
            if (!creating) out[key] = nullptr;
            continue;
        }
        size_t max = (key == "notes" || key == "description" || key == "address") ? kMaxLongFieldBytes : kMaxFieldBytes;
        std::string text = body.text(key.c_str(), max).value_or("");
        if (key == "contact_type" && !text.empty() && text != "person" && text != "company" && text != "other")
            throw HttpError(422, "contact_type must be person, company or other");
        // A light test of form: "a@b" passes, "a b@c" and "ab" do not.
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
    // The space is added only between two names, so a first name alone gives no trailing space.
    std::string both = first.empty() ? last : (last.empty() ? first : first + " " + last);
    if (!both.empty()) return to_lower(both);
    std::string name = text_member(c, "name");
    return to_lower(name.empty() ? text_member(c, "email") : name);
}

std::vector<json> search(App& app, const std::string& org, const std::string& search, const std::string& company) {
    std::string needle = to_lower(search);
    std::vector<json> all;
    for (const auto& row : app.store.query(
             "SELECT id, record, created_at FROM contacts WHERE workspace = ? ORDER BY created_at, rowid", {org})) {
        json c = contact_json(row);
        if (!matches(c, needle)) continue;
        // Compared as written, case included, unlike the needle.
        if (!company.empty() && text_member(c, "enterprise") != company) continue;
        all.push_back(std::move(c));
    }
    return all;
}

json get(App& app, const std::string& org, const std::string& id) { return contact_json(require_contact(app, org, id)); }

json create(App& app, const std::string& org, json record) {
    std::string id = random_hex(16), now = iso_now();
    app.store.run("INSERT INTO contacts (id, workspace, record, created_at) VALUES (?, ?, ?, ?)",
                  {id, org, record.dump(), now});
    // Added after the dump, so the stored document does not repeat these two columns.
    record["id"] = id;
    record["created_at"] = now;
    return record;
}

json update(App& app, const std::string& org, const std::string& id, const json& changes) {
    // The whole document is written back, so the read and the write share a transaction; a change
    // landing between them would be lost.
    return app.store.transaction([&] {
        Row row = require_contact(app, org, id);
        json record = parse_json(row.text("record")).value_or(json::object());
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) record.erase(key);
            else record[key] = value;
        }
        app.store.run("UPDATE contacts SET record = ? WHERE workspace = ? AND id = ?", {record.dump(), org, id});
        record["id"] = id;
        record["created_at"] = row.text("created_at");
        return record;
    });
}

}  // namespace wyk::backend::contacts
