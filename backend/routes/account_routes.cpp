// The maker's cloud account as the stand-in plays it: the browser sign-in with its consent page and
// one-time state, the session the local service holds, the second factor, the data-service credentials.
#include <chrono>
#include <deque>
#include <mutex>
#include <regex>

#include "core/language.h"
#include "core/log.h"
#include "core/security.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

using namespace cloud;

// The stand-in's own sign-in pages, in the language the browser asks for.
Response html_page(const Request& req, std::string_view title, const std::string& body, unsigned status = 200) {
    Response r;
    r.status = status;
    r.content_type = "text/html; charset=utf-8";
    // The title is localized and escaped here, but body goes in as markup just as it is given, so
    // callers have to escape values from a request before they pass them.
    r.body = std::string("<!doctype html><html lang=\"") + (asks_french(req) ? "fr" : "en") +
             "\"><head><meta charset=\"utf-8\"><title>" + html_escape(localized(req, title)) +
             "</title><meta name=\"viewport\" content=\"width=device-width\"><style>"
             "body{font-family:system-ui,sans-serif;background:#f4f4f5;color:#18181b;display:flex;"
             "align-items:center;justify-content:center;min-height:100vh;margin:0}"
             "main{background:#fff;border-radius:12px;padding:28px;max-width:360px;width:100%;"
             "box-shadow:0 4px 24px #0001}h1{font-size:20px;margin:0 0 12px}label{display:block;font-size:13px;"
             "margin:12px 0 4px}input{width:100%;box-sizing:border-box;padding:8px;border:1px solid #d4d4d8;"
             "border-radius:8px}.row{display:flex;gap:8px;margin-top:16px}button{flex:1;padding:9px;"
             "border-radius:8px;border:1px solid #d4d4d8;background:#fff;cursor:pointer}"
             "button.primary{background:#18181b;color:#fff;border-color:#18181b}</style></head><body><main>" +
             body + "</main></body></html>";
    return r;
}

// A string as a script literal that cannot end the script element.
std::string script_literal(const std::string& text) {
    std::string s = json(text).dump();
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "\\u003c";
        else
            out.push_back(c);
    }
    return out;
}

// The page the popup ends on: tells its opener how the sign-in ended, then closes.
Response popup_result(const Request& req, bool success, std::string_view message) {
    // Without an opener the message is skipped, and the catch keeps an error in posting from
    // stopping the timer that closes the window. The short delay lets the message go out first.
    std::string script = "<script>try{if(window.opener)window.opener.postMessage({type:\"orvik_auth\",success:" +
                         std::string(success ? "true" : "false") +
                         "},\"*\")}catch(e){}setTimeout(()=>window.close(),50)"
                         "</script>";
    return html_page(req, "Orvik",
                     "<h1>" + html_escape(localized(req, message)) + "</h1><p>" +
                         localized(req, "You can close this window.") + "</p>" + script);
}

// The consent page's answer to a sign-in attempt that is unknown, used or past its time.
Response expired_page(const Request& req) {
    return html_page(req, "Orvik",
                     "<h1>" + localized(req, "This sign-in link has expired.") + "</h1><p>" +
                         localized(req, "Start again from WYK.") + "</p>",
                     400);
}

// One row of cloud_attempts. The status starts as "pending" and goes to "approved" or "denied" on
// the consent form; the callback takes an approved one to "used" or "failed". The code digest and
// the user id are filled in on approval.
struct Attempt {
    std::string status;
    std::string code_digest;
    std::string user_id;
};

// Finds the attempt by the digest of its state, whatever its status, as long as it has not
// expired. Callers therefore have to test the status themselves: the consent handlers want
// "pending", the callback "approved".
std::optional<Attempt> pending_attempt(App& app, const std::string& state) {
    if (state.empty()) return std::nullopt;
    auto rows = app.store.query(
        "SELECT status, code_digest, user_id FROM cloud_attempts WHERE state_digest = ? AND expires_at > ?",
        {digest(state), now_seconds()});
    if (rows.empty()) return std::nullopt;
    return Attempt{rows[0].text("status"), rows[0].text("code_digest"), rows[0].text("user_id")};
}

// Changes the status without looking at the old one, so the caller must have checked that the step
// is allowed. The expiry stays, and a finished row remains until a later start purges it.
void set_attempt_status(App& app, const std::string& state, const std::string& status) {
    app.store.run("UPDATE cloud_attempts SET status = ? WHERE state_digest = ?", {status, digest(state)});
}

bool valid_email(const std::string& email) {
    static const std::regex re(R"(^[^@\s<>"']{1,64}@[A-Za-z0-9.-]{1,190}\.[A-Za-z]{2,24}$)");
    return std::regex_match(email, re);
}

// Counted over all attempts in the store, not per browser or user.
constexpr int64_t kMaxPendingAttempts = 5;
constexpr size_t kMaxStartsPerMinute = 6;

// Starts of the last minute.
class AttemptWindow {
public:
    // Sliding window: starts a minute old or more drop off the front, then the rest are counted.
    // After six starts at seconds 0 to 5, one at second 30 is refused and one at second 60 is
    // admitted. A refused start is not recorded, so retrying does not lengthen the wait. The
    // steady clock keeps changes of the wall clock out of it.
    bool admit() {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        while (!starts_.empty() && now - starts_.front() >= std::chrono::minutes(1)) starts_.pop_front();
        if (starts_.size() >= kMaxStartsPerMinute) return false;
        starts_.push_back(now);
        return true;
    }

private:
    std::mutex mutex_;
    // Oldest first, which lets admit() stop at the first recent entry; guarded by mutex_ and never
    // longer than kMaxStartsPerMinute.
    std::deque<std::chrono::steady_clock::time_point> starts_;
};

// Fills in the signed-out answer first and overwrites it when a session is held, so those keys are
// present either way. Only "username" is added later, and only when the user is found.
json status_body(App& app) {
    auto s = load_session(app);
    std::string chat = app.config.setting("TOLMAR_CHAT_URL");
    // The stand-in plays the cloud's chat and dictation service as well: unless another is named, it is it.
    if (chat.empty()) chat = "http://127.0.0.1:" + std::to_string(app.port()) + "/chat/agent/completions";
    std::string web = app.config.setting("ORVIK_WEB_URL");
    // The stand-in plays the cloud itself, so sign-in is always configured.
    json body{{"configured", true},
              {"authenticated", false},
              {"has_supabase_token", false},
              {"user_id", nullptr},
              {"tolmar_chat_url", chat.empty() ? json(nullptr) : json(chat)},
              {"orvik_web_url", web.empty() ? json(nullptr) : json(web)}};
    if (!s) return body;
    body["authenticated"] = true;
    body["user_id"] = s->user_id;
    if (auto user = find_user(app, s->user_id)) body["username"] = user->email;
    // Checked apart from "authenticated": a session can still be held while its data token no
    // longer leads to a user.
    body["has_supabase_token"] = token_user(app, s->data_token, "data").has_value();
    return body;
}

// The single factor on offer. Its id is the one mfa-verify compares with, so both have to keep
// using kFactorId.
json factors_json() {
    return json::array(
        {{{"id", kFactorId}, {"factor_type", "totp"}, {"friendly_name", "Authenticator"}, {"status", "verified"}}});
}

}  // namespace

// Wires the sign-in flow into the router: authorize creates an attempt, the consent page approves
// or denies it, and the callback trades its code for a session that the remaining routes read,
// verify, renew or clear. The handlers hold app by reference, so it must outlive the router's use
// of them. The routes for tests come last.
void register_account_routes(App& app) {
    // Done ahead of the registrations, so no handler can run before it.
    init_crypto();
    app.router.set_signed_in_check([&app](const Request&) { return require_user(app).id; });

    // Starts a browser sign-in: a one-time state and the address of the consent page (in a popup, a redirect
    // to it). Needs the token: only the consent page itself is opened by a browser without it. Attempts are
    // bounded: a few starts a minute and a few pending at once.
    auto starts = std::make_shared<AttemptWindow>();
    app.router.get("/api/orvik/authorize", [&app, starts](const Request& req) {
        // 24 random bytes, 48 hex characters. The state itself travels only in the address; the
        // table gets its digest, so every later lookup has to digest the state it is given.
        std::string state = random_hex(24);
        app.store.transaction([&] {
            // Purging comes first so that expired attempts do not take up places in the count
            // below.
            app.store.run("DELETE FROM cloud_attempts WHERE expires_at <= ?", {now_seconds()});
            // Approved, denied, used and failed attempts free their place at once, even though
            // their rows stay until they expire.
            auto pending = app.store.query("SELECT COUNT(*) AS n FROM cloud_attempts WHERE status = 'pending'");
            if (pending[0].integer("n") >= kMaxPendingAttempts)
                throw HttpError(429, "Too many sign-in attempts are open; finish or wait for one to expire");
            // Asked after the pending limit because admit() records the start: a request refused
            // above uses up none of the minute's allowance.
            if (!starts->admit()) throw HttpError(429, "Too many sign-in attempts; try again in a minute");
            app.store.run("INSERT INTO cloud_attempts (state_digest, status, expires_at) VALUES (?, 'pending', ?)",
                          {digest(state), now_seconds() + kAttemptSeconds});
        });
        std::string url =
            "http://127.0.0.1:" + std::to_string(app.port()) + "/api/orvik/consent?state=" + url_encode(state);
        // A caller that accepts JSON gets the address to open by itself; others are redirected
        // there.
        if (req.header("accept").find("application/json") != std::string::npos)
            return Response::json_body({{"url", url}});
        Response r;
        r.status = 302;
        r.content_type = "text/plain; charset=utf-8";
        r.set_header("Location", url);
        r.body = "Redirecting to " + url;
        return r;
    });

    app.router.get(
        "/api/orvik/consent",
        [&app](const Request& req) {
            // Showing the page leaves the attempt as it is, so it can be reloaded until it is
            // answered or expires.
            std::string state = req.query_param("state");
            auto attempt = pending_attempt(app, state);
            if (!attempt || attempt->status != "pending")
                return expired_page(req);
            // The hidden field carries the state over to the form's POST, which has no other link
            // to the attempt. formnovalidate lets Cancel submit although the required address is
            // still empty.
            return html_page(
                req, "Sign in to Orvik",
                "<h1>" + localized(req, "Sign in to Orvik") + "</h1><p>" +
                    localized(req, "WYK asks to use your Orvik account.") +
                    "</p>"
                    "<form method=\"post\" action=\"/api/orvik/consent\">"
                "<input type=\"hidden\" name=\"state\" value=\"" +
                    html_escape(state) +
                    "\">"
                    "<label for=\"email\">" + localized(req, "E-mail address") + "</label>"
                    "<input id=\"email\" name=\"email\" type=\"email\" required autocomplete=\"email\">"
                    "<div class=\"row\"><button name=\"action\" value=\"deny\" type=\"submit\" "
                    "formnovalidate>" + localized(req, "Cancel") + "</button>"
                    "<button class=\"primary\" name=\"action\" value=\"approve\" type=\"submit\">" +
                    localized(req, "Allow") + "</button></div>"
                    "</form>");
        },
        Access::Open);

    // The consent form: approving issues a one-time code bound to the attempt and hands it back to the app
    // through the wyk deep link (or, in a popup, to the callback page).
    app.router.post(
        "/api/orvik/consent",
        [&app](const Request& req) {
            // A form post is encoded like a query string, hence the same parser.
            auto form = parse_query(req.body);
            std::string state = form["state"];
            auto attempt = pending_attempt(app, state);
            // Checked again because the page may have been open for long or submitted twice: a
            // second approval finds "approved" and gets the expired page, not another code.
            if (!attempt || attempt->status != "pending")
                return expired_page(req);
            // Whatever is not exactly "approve" counts as a refusal, a missing action included.
            if (form["action"] != "approve") {
                set_attempt_status(app, state, "denied");
                return popup_result(req, false, "Sign-in cancelled");
            }
            std::string email = form["email"];
            // A bad address leaves the attempt pending, so the Back link can reopen the form with
            // the same state. That state is encoded for the query first and then escaped for the
            // attribute.
            if (!valid_email(email))
                return html_page(req, "Orvik",
                                 "<h1>" + localized(req, "Enter a valid e-mail address.") +
                                     "</h1><p><a href=\"/api/orvik/consent?state=" + html_escape(url_encode(state)) +
                                     "\">" + localized(req, "Back") + "</a></p>",
                                 400);
            User user = find_or_create_user(app, email);
            std::string code = random_hex(24);
            // Status, code digest and user are written in one statement, so an approved attempt
            // has the digest and user that the callback relies on. The code itself is not stored
            // and leaves only in the addresses below.
            app.store.run(
                "UPDATE cloud_attempts SET status = 'approved', code_digest = ?, user_id = ? WHERE state_digest = ?",
                {digest(code), user.id, digest(state)});
            std::string query = "code=" + url_encode(code) + "&state=" + url_encode(state);
            std::string deep = "wyk://auth/callback?" + query;
            std::string popup = "/api/orvik/callback?" + query;
            // In a popup the callback page replaces this one; otherwise the script opens the deep
            // link, with the visible link as a second way. The same address needs html_escape in
            // the attribute and script_literal in the script.
            return html_page(req, "Orvik",
                             "<h1>" + localized(req, "Signed in") + "</h1><p>" +
                                 localized(req, "Return to WYK to continue.") + "</p><p><a id=\"open\" href=\"" +
                                 html_escape(deep) + "\">" + localized(req, "Open WYK") + "</a></p><script>if(window.opener)location.replace(" +
                                 script_literal(popup) + ");else location.href=" + script_literal(deep) + ";</script>");
        },
        Access::Open);

    // Exchanges the code of an approved attempt for the session (with the token: the page forwards the deep
    // link). Refused unless the state names an attempt that is still open; each attempt is used at most once.
    // The answer is never logged.
    app.router.get("/api/orvik/callback", [&app](const Request& req) {
        bool as_json = req.query_param("format") == "json";
        // Builds a refusal in the form the caller asked for. popup_result has no status parameter,
        // so the status is set on its response afterwards.
        auto fail = [as_json, &req](unsigned status, const std::string& detail) {
            if (as_json) return Response::json_body({{"success", false}, {"detail", detail}}, status);
            Response r = popup_result(req, false, detail);
            r.status = status;
            return r;
        };
        std::string state = req.query_param("state");
        std::string code = req.query_param("code");
        if (state.empty()) return fail(400, "Missing state");
        // Looking up the attempt, checking the code and marking it used share one transaction.
        // Refusals are returned as a status and a text, not thrown, so the body ends normally
        // after writing "failed"; an outcome of 200 means a session was issued.
        auto outcome = app.store.transaction([&]() -> std::pair<unsigned, std::string> {
            auto attempt = pending_attempt(app, state);
            // Attempts that are unknown, expired, unanswered, denied or already used get the same
            // answer.
            if (!attempt || attempt->status != "approved") return {400, "Unknown or expired sign-in attempt"};
            // A wrong or missing code spends the attempt: once it is "failed", even the right code
            // is refused and sign-in has to start again. The digests are compared in constant time
            // so that the duration does not tell how much matched.
            if (code.empty() || !constant_time_equal(digest(code), attempt->code_digest)) {
                set_attempt_status(app, state, "failed");
                return {400, "Invalid authorisation code"};
            }
            set_attempt_status(app, state, "used");
            // The last argument says whether the second factor counts as passed. With no code
            // required it is true; with one set, the session starts unverified and mfa-status
            // reports needs_mfa.
            issue_session(app, attempt->user_id, !required_mfa_code(app).has_value());
            return {200, ""};
        });
        if (outcome.first != 200) {
            // Logs the reason only, neither the state nor the code.
            log_warn("Orvik sign-in callback refused: " + outcome.second);
            return fail(outcome.first, outcome.second);
        }
        log_info("Orvik sign-in completed");
        if (as_json) return Response::json_body({{"success", true}});
        return popup_result(req, true, "Signed in to Orvik");
    });

    app.router.get("/api/orvik/status", [&app](const Request&) { return Response::json_body(status_body(app)); });

    app.router.get("/api/orvik/mfa-status", [&app](const Request&) {
        auto s = load_session(app);
        // Without a session nothing is asked for: needs is false and the factor list empty.
        bool needs = s && !s->mfa_verified;
        return Response::json_body({{"needs_mfa", needs}, {"factors", needs ? factors_json() : json::array()}});
    });

    app.router.post("/api/orvik/mfa-verify", [&app](const Request& req) {
        Fields body = req.fields();
        auto s = load_session(app);
        if (!s) throw HttpError(401, "Not signed in to Orvik", std::string(kSessionExpired));
        // Repeating the call after success is harmless, as the code is not looked at again.
        if (s->mfa_verified) return Response::json_body({{"success", true}});
        std::string factor = body.text("factor_id", 256).value_or("");
        std::string code = text_member(body.raw(), "code");
        auto expected = required_mfa_code(app);
        // Both the factor and the code must match. The && chain tests expected before it is
        // dereferenced, so an unset code fails the check.
        bool ok = factor == kFactorId && expected && !code.empty() && constant_time_equal(code, *expected);
        // A wrong code is an ordinary answer with success false, not an HttpError; the session
        // stays as it is and can try again.
        if (!ok) return Response::json_body({{"success", false}, {"detail", localized(req, "Invalid code")}});
        // The flag is set on the session object this request loaded, so save_session has to follow
        // for it to last.
        s->mfa_verified = true;
        save_session(app, *s);
        return Response::json_body({{"success", true}});
    });

    app.router.get("/api/orvik/supabase-config", [&app](const Request&) {
        const std::string expired(kSessionExpired);
        auto s = load_session(app);
        if (!s) throw HttpError(401, "Not signed in to Orvik", expired);
        // The order of the checks decides the answer: a session still waiting for its second
        // factor gets 403 before its data token is looked at, and no credentials leave until every
        // check has passed.
        if (!s->mfa_verified) throw HttpError(403, "Second factor required", std::string(kMfaRequired));
        if (!token_user(app, s->data_token, "data")) throw HttpError(401, "Data service token expired", expired);
        auto u = find_user(app, s->user_id);
        if (!u) throw HttpError(401, "Not signed in to Orvik", expired);
        return Response::json_body({{"supabase_url", data_service_url(app)},
                                    {"anon_key", anon_key(app)},
                                    {"access_token", s->data_token},
                                    {"account_id", u->account_id}});
    });

    // Renews both tokens with the refresh token; both false when there is no session to renew.
    app.router.post("/api/orvik/force-refresh", [&app](const Request&) {
        // One result answers for both tokens, so the two fields cannot differ.
        bool ok = refresh_session(app);
        return Response::json_body({{"oauth", ok}, {"supabase", ok}});
    });

    app.router.post("/api/orvik/disconnect", [&app](const Request&) {
        // Does not ask whether a session is held, so disconnecting twice also reports success.
        clear_session(app);
        log_info("Orvik session cleared");
        return Response::json_body({{"success", true}});
    });

    // Registration ends here unless test hooks are on, so the routes below do not exist in a
    // normal run. Routes meant for every run have to go above this line.
    if (!app.config.test_hooks) return;

    // Second factor for the next sign-ins: {"code": "123456"}, or {"code": null} to stop asking.
    app.router.post("/api/test/orvik/mfa", [&app](const Request& req) {
        json body = req.json_object();
        // A missing code, null or any value that is not a string stops the asking.
        if (body.contains("code") && body["code"].is_string())
            set_required_mfa_code(app, body["code"].get<std::string>());
        else
            set_required_mfa_code(app, std::nullopt);
        return Response::json_body({{"required", required_mfa_code(app).has_value()}});
    });

    // Lets tokens of the held session run out: {"access": true, "data": true, "refresh": true}.
    app.router.post("/api/test/orvik/expire", [&app](const Request& req) {
        Fields body = req.fields();
        auto s = load_session(app);
        if (!s) throw HttpError(404, "No session");
        // The pointers refer to strings inside s, which stays in place until the handler returns.
        const std::pair<const char*, const std::string*> kinds[] = {
            {"access", &s->access_token}, {"data", &s->data_token}, {"refresh", &s->refresh_token}};
        // Only the kinds flagged in the body are touched. An expiry of 0 is the epoch, long past
        // for any comparison with the current time, and the rows are found by the digest of the
        // token.
        for (const auto& [kind, token] : kinds)
            if (body.flag(kind))
                app.store.run("UPDATE cloud_tokens SET expires_at = 0 WHERE digest = ?", {digest(*token)});
        return Response::json_body(status_body(app));
    });

    // Signs in directly (for tests of other areas): {"email": "..."}.
    app.router.post("/api/test/orvik/session", [&app](const Request& req) {
        json body = req.json_body();
        // A body that is not an object gives an empty address, which valid_email refuses with 422.
        std::string email = body.is_object() ? body.value("email", "") : "";
        if (!valid_email(email)) throw HttpError(422, "A valid email is required");
        User u = find_or_create_user(app, email);
        // Passing true marks the second factor as done, even when a code is currently required.
        issue_session(app, u.id, true);
        return Response::json_body(status_body(app));
    });
}

}  // namespace wyk::backend
