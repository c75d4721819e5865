// The contacts of the signed-in account's CRM, relayed at /api/orvik/contacts: list (search, company,
// sort, paging), create, change and delete. Signed out, the list says it is not connected.
#include <algorithm>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/contacts.h"

namespace wyk::backend {

namespace {

// Registers the contact routes on the app's router. The list handler treats a failed account
// lookup as a normal "not connected" answer, while the writing handlers get their user from the
// request and let errors through. The active organisation's id goes into each contacts call and
// into the delete statement, which keeps one organisation's contacts apart from another's.
// Searching happens in the contacts service, but sorting and paging are done here in memory.
constexpr int kMaxPage = 1000;

// Accepts 1 to 64 letters or digits, so an id with a dash or a slash is refused with 400 before it
// reaches the service or the store. The cast matters because isalnum is undefined for negative
// char values.
void check_id(const std::string& id) {
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && std::isalnum(static_cast<unsigned char>(c));
    if (!ok) throw HttpError(400, "Invalid contact id");
}

// Reads an optional query number. An absent or empty parameter gives the fallback, a sign or any
// other non-digit gives 422, and a value above max is lowered to it: limit=5000 becomes 1000.
int whole_number(const Request& req, const char* name, int fallback, int max) {
    std::string text = req.query_param(name);
    if (text.empty()) return fallback;
    // Seven digits are at most 9999999, which fits an int, so the stoi below cannot overflow.
    if (text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos)
        throw HttpError(422, std::string(name) + " must be a whole number");
    return std::min(std::stoi(text), max);
}

}  // namespace

void register_contact_routes(App& app) {
    app.router.get("/api/orvik/contacts", [&app](const Request& req) {
        std::optional<cloud::User> user;
        // Only HttpError is turned into the signed-out answer; any other exception still leaves
        // the handler.
        try {
            user = cloud::require_user(app);
        } catch (const HttpError&) {
            return Response::json_body({{"contacts", json::array()}, {"total", 0}, {"connected", false}});
        }
        std::string company = req.query_param("company");
        std::string sort = req.query_param("sort"), order = req.query_param("order");
        // The key lambda below treats whatever is not name, company or email as created, so
        // unknown values have to be stopped here.
        if (!sort.empty() && sort != "name" && sort != "company" && sort != "email" && sort != "created")
            throw HttpError(422, "sort must be name, company, email or created");
        if (!order.empty() && order != "asc" && order != "desc") throw HttpError(422, "order must be asc or desc");
        int limit = whole_number(req, "limit", kMaxPage, kMaxPage);
        int offset = whole_number(req, "offset", 0, 10000000);

        std::vector<json> all = contacts::search(app, user->active_org_id, req.query_param("search"), company);
        if (!sort.empty()) {
            auto key = [&](const json& c) {
                if (sort == "name") return contacts::display_key(c);
                if (sort == "company") return to_lower(text_member(c, "enterprise"));
                if (sort == "email") return to_lower(text_member(c, "email"));
                return text_member(c, "created_at");
            };
            bool desc = order == "desc";
            // Descending order swaps the operands instead of reversing the result, so contacts
            // with equal keys keep the search order in both directions.
            std::stable_sort(all.begin(), all.end(),
                             [&](const json& a, const json& b) { return desc ? key(b) < key(a) : key(a) < key(b); });
        }
        json page = json::array();
        // An offset past the end gives an empty page, not an error. With 25 matches, offset 20 and
        // limit 10, the page holds 5 contacts and total still says 25.
        for (size_t i = static_cast<size_t>(offset); i < all.size() && page.size() < static_cast<size_t>(limit); ++i)
            page.push_back(all[i]);
        return Response::json_body({{"contacts", page}, {"total", all.size()}, {"connected", true}});
    });

    app.router.post(
        "/api/orvik/contacts",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            json record = contacts::changes_of(req.fields(), true);
            if (record.empty()) throw HttpError(422, "A contact needs at least one field");
            return Response::json_body(contacts::create(app, user.active_org_id, record), 201);
        },
        Access::SignedIn);

    app.router.patch(
        "/api/orvik/contacts/{id}",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            std::string id = req.param("id");
            check_id(id);
            json changes = contacts::changes_of(req.fields(), false);
            return Response::json_body(contacts::update(app, user.active_org_id, id, changes));
        },
        Access::SignedIn);

    app.router.del(
        "/api/orvik/contacts/{id}",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            std::string id = req.param("id");
            check_id(id);
            // The store returns how many rows went. A contact of another organisation matches
            // none, so it gets the same 404 as an unknown id.
            if (app.store.run("DELETE FROM contacts WHERE workspace = ? AND id = ?", {user.active_org_id, id}) == 0)
                throw HttpError(404, "Contact not found");
            return Response::json_body({{"deleted", true}, {"id", id}});
        },
        Access::SignedIn);

    // Everything registered below exists only with test hooks on, so ordinary routes must go above
    // this line.
    if (!app.config.test_hooks) return;
    // Seeds the signed-in account's CRM, full names included (which clients cannot write).
    app.router.post(
        "/api/test/orvik/contacts",
        [&app](const Request& req) {
            cloud::User user = cloud::signed_in_user(app, req);
            json list = req.json_body();
            if (!list.is_array()) throw HttpError(422, "Expected a list of contacts");
            json made = json::array();
            // One transaction spans the whole list, so the seeding stands or falls as a unit when
            // a later entry is refused.
            app.store.transaction([&] {
                for (const auto& c : list) {
                    if (!c.is_object()) throw HttpError(422, "Expected a list of contacts");
                    json record = json::object();
                    // Values that are not strings are dropped: {"email": "a", "age": 5} keeps only
                    // the email. The record skips changes_of, which the ordinary create route goes
                    // through.
                    for (const auto& [key, value] : c.items())
                        if (value.is_string()) record[key] = value;
                    made.push_back(contacts::create(app, user.active_org_id, record));
                }
            });
            return Response::json_body({{"contacts", made}});
        },
        Access::SignedIn);
}

}  // namespace wyk::backend
