// Workspaces (the personal account and team organisations) as the cloud account service keeps them,
// relayed under /api/orvik/organisation and /api/orvik/organisations.
#include <functional>
#include <regex>

#include "core/log.h"
#include "core/multipart.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

using namespace cloud;

// Personal accounts and team organisations share the table cloud_accounts, told apart by its
// personal column. cloud_members gives a user a role in an account, and active_org_id in
// cloud_users points at the one in use. Requests load the signed-in user and, where they act on
// the active organisation, follow that pointer and check the user's rights before writing. A
// pointer to the user's own account_id means that no organisation is active, so leaving or
// deleting one puts it back there.
constexpr const char* kDefaultPrimary = "#2563eb";
// Storing, linking and removing a logo must all name the same bucket, or the stored object can't
// be found again.
constexpr const char* kOrgImageBucket = "organisation_image";

// A workspace name from a JSON body: trimmed, 1 to 100 characters. A body that is no object has no name.
std::string name_field(const json& body) {
    std::string name = trim(Fields(body).present_text("name", "Field must be a string: name"));
    if (name.empty()) throw HttpError(422, "Name must not be empty");
    // Measured after trimming, so surrounding spaces don't count towards the limit.
    if (name.size() > 100) throw HttpError(422, "Name is too long (at most 100 characters)");
    return name;
}

// The type is tested first because reading a string from another JSON type throws. "#2563eb"
// passes, while "#fff" and "2563eb" don't. The pattern is static, so it is built once.
bool is_colour(const json& v) {
    static const std::regex re("^#[0-9A-Fa-f]{6}$");
    return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

// The join gives no row both for an unknown account and for one the user does not belong to, so
// callers can't tell the two apart. The added role column is what organisation_json needs.
std::optional<Row> membership(App& app, const std::string& account_id, const std::string& user_id) {
    auto rows = app.store.query(
        "SELECT a.*, m.role AS role FROM cloud_accounts a JOIN cloud_members m ON m.account_id = a.id"
        " WHERE a.id = ? AND m.user_id = ?",
        {account_id, user_id});
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

// Needs a row from membership, because a plain account row has no role. Without a stored primary
// colour the default is sent, while a missing foreground is left out of the theme.
json organisation_json(const Row& r) {
    json theme{{"primary", r.text("theme_primary").empty() ? std::string(kDefaultPrimary) : r.text("theme_primary")}};
    if (!r.text("theme_primary_foreground").empty()) theme["primaryForeground"] = r.text("theme_primary_foreground");
    return {{"id", r.text("id")},
            {"name", r.text("name")},
            {"picture_url", r.text_or_null("picture_url")},
            {"primary_owner_user_id", r.text("primary_owner_user_id")},
            {"role", r.text("role")},
            {"theme", theme}};
}

// The active team organisation of the user with the user's role, or nothing for the personal account.
std::optional<Row> active_organisation(App& app, const User& u) {
    if (u.active_org_id == u.account_id) return std::nullopt;
    // The pointer is not taken at its word: if the user's membership has since gone, the lookup
    // finds nothing and no organisation is active.
    auto row = membership(app, u.active_org_id, u.id);
    // An account marked personal is not a team organisation, even when it is not the user's own.
    if (!row || row->integer("personal") != 0) return std::nullopt;
    return row;
}

Row require_active_organisation(App& app, const User& u) {
    auto row = active_organisation(app, u);
    if (!row) throw HttpError(404, "No active organisation");
    return *row;
}

// The active organisation, when the user may change it (owner or admin).
Row require_admin_organisation(App& app, const User& u) {
    // Having no active organisation gives 404 before the role is looked at, so 403 means that one
    // exists but the role is too low.
    Row org = require_active_organisation(app, u);
    std::string role = org.text("role");
    if (role != "owner" && role != "admin")
        throw HttpError(403, "Only an owner or admin can change the organisation", std::string(kForbiddenRole));
    return org;
}

// The answer of a change: the organisation as the user now sees it.
Response organisation_answer(App& app, const std::string& org_id, const User& u, unsigned status = 200) {
    // The row is read again so that the answer shows the change. The result is used without a
    // test, so callers must pass an organisation that the user still belongs to.
    return Response::json_body({{"organisation", organisation_json(*membership(app, org_id, u.id))}}, status);
}

// A route for the owner or an admin of the active organisation: `change` runs once they are checked; the
// answer is the organisation as the user now sees it (204 when `answer` says no content).
enum class Answer { Organisation, NoContent };
using OrgChange = std::function<void(const Request& req, const Row& org, const User& u)>;

Handler admin_change(App& app, OrgChange change, Answer answer = Answer::Organisation) {
    // The handler outlives this call, so it owns the change function, but it keeps only a
    // reference to the app, which must outlive the router's handlers.
    return [&app, change = std::move(change), answer](const Request& req) {
        User u = signed_in_user(app, req);
        // This row is read before the change and keeps the old values, which is how the logo
        // routes know the previous picture.
        Row org = require_admin_organisation(app, u);
        // A change refuses by throwing, and then no success answer is built.
        change(req, org, u);
        if (answer == Answer::NoContent) return Response::no_content();
        return organisation_answer(app, org.text("id"), u);
    };
}

// Needs no role, so it also works on plain account rows.
json workspace_entry(const Row& r) {
    return {{"id", r.text("id")}, {"name", r.text("name")}, {"picture_url", r.text_or_null("picture_url")}};
}

// Every member whose active workspace was this one goes back to the personal account.
void reset_active(App& app, const std::string& account_id) {
    // account_id is read from the row being updated, so each user falls back to their own account.
    app.store.run("UPDATE cloud_users SET active_org_id = account_id WHERE active_org_id = ?", {account_id});
}

}  // namespace

void register_organisation_routes(App& app) {
    init_crypto();

    app.router.get(
        "/api/orvik/organisation",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            auto org = active_organisation(app, u);
            // Working in the personal account is a normal state, so it is answered with null here,
            // where the changing routes give 404.
            return Response::json_body({{"organisation", org ? organisation_json(*org) : json(nullptr)}});
        },
        Access::SignedIn);

    app.router.patch(
        "/api/orvik/organisation",
        admin_change(app,
                     [&app](const Request& req, const Row& org, const User&) {
                         std::string name = name_field(req.json_body());
                         app.store.run("UPDATE cloud_accounts SET name = ? WHERE id = ?", {name, org.text("id")});
                     }),
        Access::SignedIn);

    app.router.patch(
        "/api/orvik/organisation/color",
        admin_change(app, [&app](const Request& req, const Row& org, const User&) {
            json body = req.json_body();
            // The object test comes first because value() throws on any other JSON type. A missing
            // primary becomes null and fails the colour test.
            if (!body.is_object() || !is_colour(body.value("primary", json())))
                throw HttpError(422, "primary must be a colour like #2563eb");
            json fg = body.value("primaryForeground", json());
            if (!fg.is_null() && !is_colour(fg))
                throw HttpError(422, "primaryForeground must be a colour like #ffffff");
            // Both columns are written each time: a body with only primary also clears a stored
            // foreground.
            app.store.run("UPDATE cloud_accounts SET theme_primary = ?, theme_primary_foreground = ? WHERE id = ?",
                          {body["primary"].get<std::string>(),
                           fg.is_null() ? SqlValue(nullptr) : SqlValue(fg.get<std::string>()), org.text("id")});
        }),
        Access::SignedIn);

    // The new logo is stored under a new name and written to the row before the old one is removed.
    app.router.post(
        "/api/orvik/organisation/image",
        admin_change(app, [&app](const Request& req, const Row& org, const User& u) {
            auto boundary = multipart_boundary(req.header("content-type"));
            if (!boundary) throw HttpError(400, "Expected a multipart form with the field file");
            auto parts = parse_multipart(req.body, *boundary);
            if (!parts) throw HttpError(400, "The multipart form is not well formed");
            // Points into parts, which must stay alive and unchanged while it is used.
            const FormPart* file = nullptr;
            for (const auto& p : *parts)
                if (p.name == "file" && p.filename) file = &p;
            if (!file) throw HttpError(422, "Missing file");
            std::string ext = image_extension(file->content_type);
            // Type, emptiness and size are all checked before anything is stored, so a refused
            // upload leaves the current logo as it was.
            if (ext.empty()) throw HttpError(415, "The logo must be a PNG, JPEG, GIF or WebP image");
            if (file->data.empty()) throw HttpError(422, "The file is empty");
            if (file->data.size() > kMaxImageBytes) throw HttpError(413, "The logo is larger than 5 MB");
            // The random part gives each upload its own name, so the old object is not overwritten
            // while the row still links to it.
            std::string name = org.text("id") + "-" + random_urlsafe(16) + "." + ext;
            put_object(app, kOrgImageBucket, name, file->content_type, file->data, u.id);
            std::string old = object_name_from_url(org.text("picture_url"));
            app.store.run("UPDATE cloud_accounts SET picture_url = ? WHERE id = ?",
                          {public_object_url(app, kOrgImageBucket, name), org.text("id")});
            // Removal comes last: if it fails, an unused object remains, but the row never links
            // to one that is gone. The comparison keeps the new logo from being removed.
            if (!old.empty() && old != name) remove_object(app, kOrgImageBucket, old);
        }),
        Access::SignedIn);

    app.router.del(
        "/api/orvik/organisation/image",
        admin_change(
            app,
            [&app](const Request&, const Row& org, const User&) {
                std::string old = object_name_from_url(org.text("picture_url"));
                // The link is cleared before the object is removed, so the row does not point at a
                // missing picture.
                app.store.run("UPDATE cloud_accounts SET picture_url = NULL WHERE id = ?", {org.text("id")});
                if (!old.empty()) remove_object(app, kOrgImageBucket, old);
            },
            Answer::NoContent),
        Access::SignedIn);

    app.router.del(
        "/api/orvik/organisation",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            Row org = require_active_organisation(app, u);
            // Stricter than the admin routes: it compares the primary owner's id and not the role,
            // so an admin is refused.
            if (org.text("primary_owner_user_id") != u.id)
                throw HttpError(403, "Only the owner can delete the organisation", std::string(kForbiddenRole));
            std::string id = org.text("id");
            // Active pointers and memberships go together with the account, so that neither is
            // left naming one that no longer exists.
            app.store.transaction([&] {
                reset_active(app, id);
                app.store.run("DELETE FROM cloud_members WHERE account_id = ?", {id});
                app.store.run("DELETE FROM cloud_accounts WHERE id = ?", {id});
                // org is a copy read earlier, so the picture's address is still at hand after the
                // row is deleted.
                std::string old = object_name_from_url(org.text("picture_url"));
                if (!old.empty()) remove_object(app, kOrgImageBucket, old);
            });
            log_info("Organisation deleted");
            return Response::no_content();
        },
        Access::SignedIn);

    app.router.post(
        "/api/orvik/organisation/leave",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            Row org = require_active_organisation(app, u);
            // Otherwise the organisation would remain with a primary owner who is no longer a
            // member.
            if (org.text("primary_owner_user_id") == u.id)
                throw HttpError(409, "The owner cannot leave the organisation; delete it instead");
            // Both writes belong together: the membership ends and the user's pointer returns to
            // the personal account in one step.
            app.store.transaction([&] {
                app.store.run("DELETE FROM cloud_members WHERE account_id = ? AND user_id = ?", {org.text("id"), u.id});
                app.store.run("UPDATE cloud_users SET active_org_id = account_id WHERE id = ?", {u.id});
            });
            return Response::json_body({{"success", true}});
        },
        Access::SignedIn);

    app.router.get(
        "/api/orvik/organisations",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            // The personal account comes first, then the organisations in the order the user
            // joined them, with the id settling ties.
            auto rows = app.store.query(
                "SELECT a.* FROM cloud_accounts a JOIN cloud_members m ON m.account_id = a.id WHERE m.user_id = ?"
                " ORDER BY a.personal DESC, m.joined_at, a.id",
                {u.id});
            json list = json::array();
            json personal = nullptr;
            for (const auto& r : rows) {
                list.push_back(workspace_entry(r));
                // The personal account appears twice in the answer: in the list and as
                // personal_account. The second is left out when no row matches the user's
                // account_id.
                if (r.text("id") == u.account_id) personal = workspace_entry(r);
            }
            json body{{"organisations", list}, {"active_org_id", u.active_org_id}};
            if (!personal.is_null()) body["personal_account"] = personal;
            return Response::json_body(body);
        },
        Access::SignedIn);

    app.router.post(
        "/api/orvik/organisations/create",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            std::string name = name_field(req.json_body());
            std::string id = "org_" + random_hex(8);
            // The account and its owner's membership must appear together: reads go through the
            // membership, so an organisation without one could not be reached, and the answer
            // below relies on it.
            app.store.transaction([&] {
                app.store.run(
                    "INSERT INTO cloud_accounts (id, name, picture_url, primary_owner_user_id, personal, created_at)"
                    " VALUES (?, ?, NULL, ?, 0, ?)",
                    {id, name, u.id, iso_now()});
                app.store.run(
                    "INSERT INTO cloud_members (account_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                    {id, u.id, now_seconds()});
            });
            // Creating does not switch: active_org_id is unchanged, so the new organisation
            // becomes active only through the switch route.
            return organisation_answer(app, id, u, 201);
        },
        Access::SignedIn);

    app.router.post(
        "/api/orvik/organisations/switch",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            // Any JSON is taken: a body that is no object has no org_id.
            std::string id = Fields(req.json_body()).present_text("org_id", "Field must be a string: org_id");
            // Any account the user is a member of is accepted, including the personal one, which
            // is the way back from an organisation. Unknown ids and those of others get the same
            // 404.
            if (!membership(app, id, u.id)) throw HttpError(404, "Unknown workspace");
            app.store.run("UPDATE cloud_users SET active_org_id = ? WHERE id = ?", {id, u.id});
            log_info("Active workspace switched");
            return Response::json_body({{"active_org_id", id}});
        },
        Access::SignedIn);
}

}  // namespace wyk::backend
