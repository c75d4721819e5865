// The signed-in user's profile (names, e-mail address, picture) at /api/orvik/profile.
#include "core/text.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

using namespace cloud;

// The names and e-mail address come from the User passed in, but the picture is read from the
// cloud_accounts row that account_id points to. A missing row or a NULL picture both give null,
// and an empty name is also sent as null, so the page never receives "" for a name.
json profile_json(App& app, const User& u) {
    auto rows = app.store.query("SELECT picture_url FROM cloud_accounts WHERE id = ?", {u.account_id});
    json picture = rows.empty() ? json(nullptr) : rows[0].text_or_null("picture_url");
    return {{"first_name", u.first_name.empty() ? json(nullptr) : json(u.first_name)},
            {"last_name", u.last_name.empty() ? json(nullptr) : json(u.last_name)},
            {"email", u.email},
            {"picture_url", picture}};
}

}  // namespace

void register_profile_routes(App& app) {
    app.router.get(
        "/api/orvik/profile",
        [&app](const Request& req) { return Response::json_body(profile_json(app, signed_in_user(app, req))); },
        Access::SignedIn);

    app.router.patch(
        "/api/orvik/profile",
        [&app](const Request& req) {
            User u = signed_in_user(app, req);
            Fields body = req.fields();
            // Every field is checked before any is written: a refused update changes nothing.
            std::vector<std::pair<std::string, SqlValue>> updates;
            for (const auto& member : body.raw().items()) {
                const std::string& key = member.key();
                if (key != "first_name" && key != "last_name") throw HttpError(422, "Unknown field: " + key);
                auto sent =
                    body.nullable_text(key.c_str(), std::string::npos, "Field must be a string or null: " + key);
                // The outer optional is set because the key came from this very body; the inner
                // one is empty for null. So null, "" and "   " all become an empty text and are
                // stored as NULL, which clears the name. The limit of 100 applies after trimming.
                std::string text = trim(sent->value_or(""));
                if (text.size() > 100) throw HttpError(422, "Field is too long (at most 100 characters): " + key);
                updates.emplace_back(key, text.empty() ? SqlValue(nullptr) : SqlValue(text));
            }
            app.store.transaction([&] {
                // A column name cannot be a bound parameter, so it is joined into the SQL; the
                // check above lets through first_name and last_name alone.
                for (const auto& [column, value] : updates)
                    app.store.run("UPDATE cloud_users SET " + column + " = ? WHERE id = ?", {value, u.id});
            });
            // Read again from the store, since u still holds the names from before the update.
            return Response::json_body(profile_json(app, *find_user(app, u.id)));
        },
        Access::SignedIn);
}

}  // namespace wyk::backend
