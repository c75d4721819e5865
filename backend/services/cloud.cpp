/*
 * Keeps accounts, issued tokens, stored objects and the one held session in the app's store: rows
 * in the cloud_* tables, plus JSON values in kv for the session, the second-factor code and the
 * client key. The token table holds digests while the session holds the tokens themselves, so a
 * check digests what it is given and looks for an unexpired row. Signing in replaces the session
 * through issue_session, refresh_session rotates it, and require_user reads it back for each
 * relayed request. Transactions nest here (issue_session calls clear_session inside its own), so
 * the store has to allow that.
 */
#include "services/cloud.h"

#include <sodium.h>

#include <stdexcept>

#include "core/http_types.h"
#include "core/text.h"
#include "core/time.h"

namespace wyk::backend::cloud {

namespace {
const char* kSessionKey = "orvik_session";
const char* kMfaKey = "orvik_test_mfa";
const char* kAnonKey = "orvik_anon_key";

// sodium_init answers 0 the first time, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The static runs it once even with several threads calling; a failure is
// remembered, and every later call throws too.
void init_sodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

void init_crypto() { init_sodium(); }

// Unkeyed and unsalted, so equal input gives equal output and a token can be found with a plain
// SQL comparison. 32 bytes become 64 hex characters plus the terminating NUL, hence 65. Changing
// the algorithm or the length would leave all stored tokens unmatched.
std::string digest(std::string_view text) {
    init_sodium();
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

// A value that is not an object or has no user_id counts as signed out. A stored session without
// the mfa_verified field reads as verified.
std::optional<Session> load_session(App& app) {
    auto stored = app.store.get_json(kSessionKey);
    if (!stored || !stored->is_object()) return std::nullopt;
    Session s;
    s.user_id = stored->value("user_id", "");
    s.access_token = stored->value("access_token", "");
    s.data_token = stored->value("data_token", "");
    s.refresh_token = stored->value("refresh_token", "");
    s.mfa_verified = stored->value("mfa_verified", true);
    if (s.user_id.empty()) return std::nullopt;
    return s;
}

void save_session(App& app, const Session& s) {
    app.store.put_json(kSessionKey, json{{"user_id", s.user_id},
                                         {"access_token", s.access_token},
                                         {"data_token", s.data_token},
                                         {"refresh_token", s.refresh_token},
                                         {"mfa_verified", s.mfa_verified}});
}

void clear_session(App& app) {
    app.store.transaction([&] {
        // every token of the session's user, also those a refresh replaced and left to expire
        if (auto s = load_session(app))
            app.store.run("DELETE FROM cloud_tokens WHERE user_id = ? AND kind IN ('access', 'data', 'refresh')",
                          {s->user_id});
        // Has to come after the token delete: load_session reads this very row to learn whose
        // tokens go.
        app.store.run("DELETE FROM kv WHERE key = ?", {std::string(kSessionKey)});
    });
}

namespace {
// The prefix is the first three letters of the kind: "access" gives "acc_", "data" gives "dat_".
// The return value is the one chance to get the token, since the table receives its digest alone.
// Issued at second 1000 with a lifetime of 3600, it expires at 4600.
std::string issue_token(App& app, const std::string& kind, const std::string& user_id, int64_t lifetime) {
    std::string token = kind.substr(0, 3) + "_" + random_hex(32);
    app.store.run("INSERT INTO cloud_tokens (digest, kind, user_id, expires_at) VALUES (?, ?, ?, ?)",
                  {digest(token), kind, user_id, now_seconds() + lifetime});
    return token;
}

// Removes no older tokens; each caller decides first which ones go, and wraps the call in a
// transaction so that the three rows and the session change together.
Session new_tokens(App& app, const std::string& user_id, bool mfa_verified) {
    Session s;
    s.user_id = user_id;
    s.access_token = issue_token(app, "access", user_id, kAccessSeconds);
    s.data_token = issue_token(app, "data", user_id, kAccessSeconds);
    s.refresh_token = issue_token(app, "refresh", user_id, kRefreshSeconds);
    s.mfa_verified = mfa_verified;
    save_session(app, s);
    return s;
}
}  // namespace

Session issue_session(App& app, const std::string& user_id, bool mfa_verified) {
    return app.store.transaction([&] {
        // Works on the session held until now, which may be another user's: when B signs in over
        // A, it is A's tokens that are deleted.
        clear_session(app);
        return new_tokens(app, user_id, mfa_verified);
    });
}

// The refresh token is used up; the access tokens it replaces stay good until they expire, as a page may still
// be using them for a request in flight (sign-out is what revokes them).
bool refresh_session(App& app) {
    return app.store.transaction([&] {
        auto s = load_session(app);
        if (!s || !token_user(app, s->refresh_token, "refresh")) return false;
        app.store.run("DELETE FROM cloud_tokens WHERE digest = ?", {digest(s->refresh_token)});
        // mfa_verified is carried over, so a session still waiting for its second factor cannot
        // become verified by refreshing.
        new_tokens(app, s->user_id, s->mfa_verified);
        return true;
    });
}

// The kind must match as well, so a data token is not accepted where an access token is asked for.
// The comparison is strict: with expires_at 4600 a token is good at 4599 and refused at 4600.
// Expired rows are ignored here, not deleted.
std::optional<std::string> token_user(App& app, std::string_view token, std::string_view kind) {
    if (token.empty()) return std::nullopt;
    auto rows = app.store.query("SELECT user_id FROM cloud_tokens WHERE digest = ? AND kind = ? AND expires_at > ?",
                                {digest(token), std::string(kind), now_seconds()});
    if (rows.empty()) return std::nullopt;
    return rows[0].text("user_id");
}

namespace {
User user_from(const Row& r) {
    return User{r.text("id"),        r.text("email"),      r.text("first_name"),
                r.text("last_name"), r.text("account_id"), r.text("active_org_id")};
}
}  // namespace

std::optional<User> find_user(App& app, const std::string& user_id) {
    auto rows = app.store.query("SELECT * FROM cloud_users WHERE id = ?", {user_id});
    if (rows.empty()) return std::nullopt;
    return user_from(rows[0]);
}

// The account, its owner membership and the user row refer to each other by the ids made here, so
// they are written in one transaction.
User find_or_create_user(App& app, const std::string& email) {
    return app.store.transaction([&] {
        auto rows = app.store.query("SELECT * FROM cloud_users WHERE email = ?", {email});
        if (!rows.empty()) return user_from(rows[0]);
        User u;
        u.id = "usr_" + random_hex(8);
        u.email = email;
        u.account_id = "acc_" + random_hex(8);
        // The personal account is also the first active workspace, so current_workspace has an
        // answer as soon as the user signs in.
        u.active_org_id = u.account_id;
        std::string local = email.substr(0, email.find('@'));
        app.store.run(
            "INSERT INTO cloud_accounts (id, name, picture_url, primary_owner_user_id, personal, created_at)"
            " VALUES (?, ?, NULL, ?, 1, ?)",
            {u.account_id, local, u.id, iso_now()});
        app.store.run("INSERT INTO cloud_members (account_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                      {u.account_id, u.id, now_seconds()});
        app.store.run(
            "INSERT INTO cloud_users (id, email, first_name, last_name, account_id, active_org_id)"
            " VALUES (?, ?, NULL, NULL, ?, ?)",
            {u.id, u.email, u.account_id, u.active_org_id});
        return u;
    });
}

// The order decides the answer: an expired token gives 401 even while the second factor is
// outstanding, and 403 is left for a live session that lacks only that factor. The codes passed
// along let the caller tell the two apart.
User require_user(App& app) {
    const std::string expired(kSessionExpired);
    auto s = load_session(app);
    if (!s) throw HttpError(401, "Not signed in to Orvik", expired);
    if (!token_user(app, s->access_token, "access")) throw HttpError(401, "Orvik session expired", expired);
    if (!s->mfa_verified) throw HttpError(403, "Second factor required", std::string(kMfaRequired));
    auto u = find_user(app, s->user_id);
    if (!u) throw HttpError(401, "Not signed in to Orvik", expired);
    return *u;
}

User signed_in_user(App& app, const Request& req) {
    auto u = find_user(app, req.user_id);
    if (!u) throw HttpError(401, "Not signed in to Orvik", std::string(kSessionExpired));
    return *u;
}

// Token expiry is not looked at, so local data keeps its workspace after the access token runs
// out, until the session is cleared.
std::string current_workspace(App& app) {
    auto s = load_session(app);
    if (!s) return "";
    auto u = find_user(app, s->user_id);
    return u ? u->active_org_id : "";
}

std::optional<std::string> required_mfa_code(App& app) {
    auto v = app.store.get_json(kMfaKey);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Removing the row is what switches the factor off; an empty code would be stored and still count
// as set.
void set_required_mfa_code(App& app, const std::optional<std::string>& code) {
    if (code)
        app.store.put_json(kMfaKey, *code);
    else
        app.store.run("DELETE FROM kv WHERE key = ?", {std::string(kMfaKey)});
}

std::string data_service_url(App& app) { return "http://127.0.0.1:" + std::to_string(app.port()) + "/cloud"; }

// Made on first use and then kept, so later calls hand out the same key. Reading and writing share
// a transaction so that two first callers do not end up with different keys.
std::string anon_key(App& app) {
    return app.store.transaction([&] {
        auto v = app.store.get_json(kAnonKey);
        if (v && v->is_string()) return v->get<std::string>();
        std::string key = "anon_" + random_hex(24);
        app.store.put_json(kAnonKey, key);
        return key;
    });
}

// Nothing is escaped here; names within the characters valid_object_name allows need no escaping.
std::string public_object_url(App& app, const std::string& bucket, const std::string& name) {
    return data_service_url(app) + "/storage/v1/object/public/" + bucket + "/" + name;
}

bool public_bucket(std::string_view bucket) { return bucket == "account_image" || bucket == "organisation_image"; }

// "a/b.png" passes; "/a", "a/", "a//b" and "a..b" do not. The loop takes unsigned char because
// isalnum is undefined for negative values, which bytes above 127 can be as plain char.
bool valid_object_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '/' || name.back() == '/') return false;
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '/')) return false;
    return true;
}

bool put_object(App& app, const std::string& bucket, const std::string& name, const std::string& content_type,
                const std::string& data, const std::string& owner_user_id, bool overwrite) {
    return app.store.transaction([&] {
        auto existing = app.store.query("SELECT 1 FROM cloud_objects WHERE bucket = ? AND name = ?", {bucket, name});
        if (!existing.empty() && !overwrite) return false;
        // The conflict branch is for overwrite, as an existing name has otherwise returned above.
        // It replaces type and bytes, while the owner and creation time stay those of the first
        // store.
        app.store.run(
            "INSERT INTO cloud_objects (bucket, name, content_type, data, owner_user_id, created_at) VALUES (?, ?, ?, "
            "?, ?, ?)"
            " ON CONFLICT(bucket, name) DO UPDATE SET content_type = excluded.content_type, data = excluded.data",
            {bucket, name, content_type, data, owner_user_id, iso_now()});
        return true;
    });
}

bool remove_object(App& app, const std::string& bucket, const std::string& name) {
    return app.store.run("DELETE FROM cloud_objects WHERE bucket = ? AND name = ?", {bucket, name}) > 0;
}

// The query is cut off before the last slash is sought, since it may hold slashes itself:
// "/x/a.png?r=1/2" gives "a.png". For a name with inner slashes only its last segment comes back.
std::string object_name_from_url(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Parameters after ";" are dropped and case is ignored, so "image/PNG; q=1" gives "png".
std::string image_extension(std::string_view content_type) {
    std::string type = to_lower(content_type.substr(0, content_type.find(';')));
    if (type == "image/png") return "png";
    if (type == "image/jpeg" || type == "image/jpg") return "jpg";
    if (type == "image/gif") return "gif";
    if (type == "image/webp") return "webp";
    return "";
}

}  // namespace wyk::backend::cloud
