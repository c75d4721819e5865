// In-process tests of the cloud account, workspaces, data service, conversations, applications and the
// test update, through the same checks and router the server uses.
#include <sodium.h>

#include <sys/stat.h>

#include "core/multipart.h"
#include "harness.h"
#include "services/cloud.h"
#include "services/git_status.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Sign-in state lives in the app behind the fixture, and the tests read it back through routes. In
// the tests below, the last argument of call() set to false sends the request without the backend
// token, as a browser page or another process would.
class Cloud : public InProcess {
protected:
    json supabase() { return get("/api/orvik/supabase-config"); }
    // Copies the key and access token of this moment into a plain map. A later refresh or sign-out
    // does not change a map taken earlier, so tests keep one from before and one from after to
    // compare how the data service treats each token. Needs a signed-in session that is past its
    // second factor, because supabase-config refuses otherwise.
    std::map<std::string, std::string> data_headers() {
        json c = supabase();
        return {{"apikey", c["anon_key"]}, {"Authorization", "Bearer " + c["access_token"].get<std::string>()}};
    }
};

TEST_F(Cloud, CallbackNeedsThePendingStateAndWorksOnce) {
    EXPECT_FALSE(get("/api/orvik/status")["authenticated"]);
    auto [state, code] = approve("ada@example.com");
    // The order of the cases matters. The two refused requests come first and must not spend the
    // attempt, or the third would fail. The third and fourth send the same query, so the change
    // from 200 to 400 can come only from the state having been used.
    struct Case {
        std::string query;
        unsigned status;
    } cases[] = {
        {"code=" + code, 400},                                     // no state
        {"code=" + code + "&state=" + std::string(48, 'f'), 400},  // a state nobody issued
        {"code=" + code + "&state=" + state, 200},                 // the pending attempt
        {"code=" + code + "&state=" + state, 400},                 // used once already
    };
    for (const auto& c : cases) {
        Response r = call("GET", "/api/orvik/callback?format=json&" + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(json::parse(r.body)["success"], c.status == 200) << c.query;
    }
    json status = get("/api/orvik/status");
    EXPECT_TRUE(status["authenticated"]);
    EXPECT_TRUE(status["has_supabase_token"]);
}

// Dictation and the cloud chat work after sign-in without a setting: the stand-in names itself.
TEST_F(Cloud, StatusNamesTheStandInAsTheChatService) {
    EXPECT_EQ(get("/api/orvik/status")["tolmar_chat_url"], "http://127.0.0.1:18741/chat/agent/completions");
}

// One failed exchange is enough to end an attempt: the second request carries the right code and
// the right state and is still refused, so a code cannot be found by repeated tries on one state.
TEST_F(Cloud, WrongCodeSpendsTheAttempt) {
    auto [state, code] = approve("ada@example.com");
    EXPECT_EQ(call("GET", "/api/orvik/callback?format=json&code=nope&state=" + state).status, 400u);
    EXPECT_EQ(call("GET", "/api/orvik/callback?format=json&code=" + code + "&state=" + state).status, 400u);
    EXPECT_FALSE(get("/api/orvik/status")["authenticated"]);
}

TEST_F(Cloud, DeniedConsentCannotBeCompleted) {
    Response start = call("GET", "/api/orvik/authorize", "", {{"Accept", "application/json"}});
    std::string url = json::parse(start.body)["url"];
    // The 6 is the length of "state=". The rest of the URL is taken as the state, so this relies
    // on state being its last parameter.
    std::string state = url.substr(url.find("state=") + 6);
    // The consent form is posted without the backend token, since the page runs in the browser.
    // Denying answers with the same kind of result page, carrying success:false.
    Response page = call("POST", "/api/orvik/consent", "state=" + state + "&action=deny",
                         {{"Content-Type", "application/x-www-form-urlencoded"}}, false);
    EXPECT_NE(page.body.find("success:false"), std::string::npos);
    // Once denied, the attempt is settled, so the same state no longer opens the consent page
    // either.
    EXPECT_EQ(call("GET", "/api/orvik/consent?state=" + state, "", {}, false).status, 400u);
}

// The consent page is the browser's: it speaks the browser's language.
TEST_F(Cloud, ConsentPageSpeaksTheBrowsersLanguage) {
    Response start = call("GET", "/api/orvik/authorize", "", {{"Accept", "application/json"}});
    std::string url = json::parse(start.body)["url"];
    // Cuts off scheme and host, because the in-process call takes just the path and query.
    std::string target = url.substr(url.find("/api/"));
    Response fr = call("GET", target, "", {{"Accept-Language", "fr-FR,fr;q=0.9,en;q=0.8"}}, false);
    EXPECT_NE(fr.body.find("<html lang=\"fr\">"), std::string::npos);
    for (const char* text : {"Connexion à Orvik", "Adresse e-mail", "Autoriser", "Annuler"})
        EXPECT_NE(fr.body.find(text), std::string::npos) << text;
    // A leftover English label would show here even if the French texts were all present. The
    // English check looks for ">Allow<" with its brackets, so it matches the text of an element
    // and not some other use of the word.
    EXPECT_EQ(fr.body.find("Allow"), std::string::npos);
    Response en = call("GET", target, "", {{"Accept-Language", "en-US"}}, false);
    EXPECT_NE(en.body.find("E-mail address"), std::string::npos);
    EXPECT_NE(en.body.find(">Allow<"), std::string::npos);
}

// The Accept header chooses the form of the answer: application/json gets the consent URL in a
// body, as other tests use it, while text/html gets a 302 to that page.
TEST_F(Cloud, AuthorizeWithoutJsonRedirectsToTheConsentPage) {
    Response r = call("GET", "/api/orvik/authorize", "", {{"Accept", "text/html"}});
    EXPECT_EQ(r.status, 302u);
    // Stays false when no Location header is sent, so a missing header fails the test just as a
    // wrong target does.
    bool found = false;
    for (const auto& [k, v] : r.headers)
        if (k == "Location") found = v.find("/api/orvik/consent?state=") != std::string::npos;
    EXPECT_TRUE(found);
}

// Without format=json the callback answers with an HTML page whose script carries the result to
// the window that opened it.
TEST_F(Cloud, PopupCallbackPostsTheResultToItsOpener) {
    auto [state, code] = approve("ada@example.com");
    Response r = call("GET", "/api/orvik/callback?code=" + code + "&state=" + state);
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.content_type.find("text/html"), std::string::npos);
    EXPECT_NE(r.body.find("type:\"orvik_auth\",success:true"), std::string::npos);
    // The code must not be written back into the page, where scripts or saved copies could pick it
    // up.
    EXPECT_EQ(r.body.find(code), std::string::npos);
}

TEST_F(Cloud, SecondFactorGatesTheSessionUntilVerified) {
    // The required code is set before sign-in, so the new session starts out waiting for its
    // second factor.
    send("POST", "/api/test/orvik/mfa", {{"code", "123456"}});
    sign_in();
    json mfa = get("/api/orvik/mfa-status");
    EXPECT_TRUE(mfa["needs_mfa"]);
    // Fatal on purpose: the next line reads factors[0], which must exist.
    ASSERT_EQ(mfa["factors"].size(), 1u);
    std::string factor = mfa["factors"][0]["id"];
    // Signed in but not verified is a 403, unlike the 401 for a missing or expired session. Both
    // the data token and the profile stay closed.
    EXPECT_EQ(call("GET", "/api/orvik/supabase-config").status, 403u);
    EXPECT_EQ(call("GET", "/api/orvik/profile").status, 403u);

    // A wrong code and an unknown factor are answered with success false, while a factor_id that
    // is not a string is a malformed request and gets 422. After these three tries needs_mfa is
    // still true, and the right pair is still accepted.
    EXPECT_FALSE(send("POST", "/api/orvik/mfa-verify", {{"factor_id", factor}, {"code", "654321"}})["success"]);
    EXPECT_FALSE(send("POST", "/api/orvik/mfa-verify", {{"factor_id", "other"}, {"code", "123456"}})["success"]);
    send("POST", "/api/orvik/mfa-verify", {{"factor_id", 1}, {"code", "123456"}}, 422);
    EXPECT_TRUE(get("/api/orvik/mfa-status")["needs_mfa"]);
    EXPECT_TRUE(send("POST", "/api/orvik/mfa-verify", {{"factor_id", factor}, {"code", "123456"}})["success"]);
    EXPECT_FALSE(get("/api/orvik/mfa-status")["needs_mfa"]);
    EXPECT_EQ(call("GET", "/api/orvik/profile").status, 200u);
}

TEST_F(Cloud, ExpiredTokensAreRefreshedOnceTheRefreshTokenHolds) {
    sign_in();
    std::string before = supabase()["access_token"];
    // Expires the access token and the data token but leaves the refresh token good, which is the
    // case a refresh can repair.
    send("POST", "/api/test/orvik/expire", {{"access", true}, {"data", true}});
    json status = get("/api/orvik/status");
    // An expired access token does not end the session: status still says authenticated while the
    // profile route answers 401. A client therefore cannot take authenticated to mean that its
    // next request will pass.
    EXPECT_TRUE(status["authenticated"]);
    EXPECT_FALSE(status["has_supabase_token"]);
    EXPECT_EQ(call("GET", "/api/orvik/profile").status, 401u);
    EXPECT_EQ(call("GET", "/api/orvik/supabase-config").status, 401u);

    json refreshed = send("POST", "/api/orvik/force-refresh", json::object());
    EXPECT_TRUE(refreshed["oauth"]);
    EXPECT_TRUE(refreshed["supabase"]);
    EXPECT_TRUE(get("/api/orvik/status")["has_supabase_token"]);
    // Compares with the token from before the expiry, which shows that a new one was issued and
    // the old one was not just extended.
    EXPECT_NE(supabase()["access_token"], before);

    // Now the refresh token is expired too. The refresh reports oauth false and the data token
    // stays missing, so a new sign-in is the way back.
    send("POST", "/api/test/orvik/expire", {{"data", true}, {"refresh", true}});
    json failed = send("POST", "/api/orvik/force-refresh", json::object());
    EXPECT_FALSE(failed["oauth"]);
    EXPECT_FALSE(get("/api/orvik/status")["has_supabase_token"]);
}

// A refresh leaves the replaced data token good until it expires (a page may be using it); sign-out revokes both.
TEST_F(Cloud, ARefreshKeepsTheReplacedTokenUntilSignOut) {
    sign_in();
    auto before = data_headers();
    EXPECT_TRUE(send("POST", "/api/orvik/force-refresh", json::object())["supabase"]);
    auto after = data_headers();
    // If both maps held the same token, the checks below would test one token twice and prove
    // nothing about the replaced one.
    ASSERT_NE(before, after);
    // The token is sent to the data service itself, since the app's own routes use the current
    // session and would not show whether the old token still works.
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", before, false).status, 200u);
    send("POST", "/api/orvik/disconnect", json::object());
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", before, false).status, 401u);
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", after, false).status, 401u);
}

TEST_F(Cloud, DisconnectDropsTheSessionAndItsTokens) {
    sign_in();
    // Has to be taken before the disconnect, because supabase-config answers 401 afterwards.
    auto headers = data_headers();
    send("POST", "/api/orvik/disconnect", json::object());
    EXPECT_FALSE(get("/api/orvik/status")["authenticated"]);
    EXPECT_EQ(call("GET", "/api/orvik/supabase-config").status, 401u);
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", headers, false).status, 401u);
    // The refresh token goes with the session, so a refresh cannot bring a disconnected account
    // back.
    EXPECT_FALSE(send("POST", "/api/orvik/force-refresh", json::object())["oauth"]);
}

TEST_F(Cloud, TokenRoutesStillNeedTheBackendToken) {
    EXPECT_EQ(call("GET", "/api/orvik/status", "", {}, false).status, 401u);
    EXPECT_EQ(call("POST", "/api/orvik/disconnect", "{}", {}, false).status, 401u);
    // Starting an attempt and exchanging its code too: a local process without the token cannot sign in.
    EXPECT_EQ(call("GET", "/api/orvik/authorize", "", {{"Accept", "application/json"}}, false).status, 401u);
    // State and code are from an approved attempt, so the 401 can come only from the missing
    // backend token. A bad state or code would give 400.
    auto [state, code] = approve("ada@example.com");
    EXPECT_EQ(call("GET", "/api/orvik/callback?format=json&code=" + code + "&state=" + state, "", {}, false).status,
              401u);
}

// Counts the starts in order: sign_in makes the first, next is the second and the loop adds four,
// so six are accepted. The first is settled by the sign-in, which leaves five pending, the cap.
// Adding another start anywhere in this test shifts these numbers.
TEST_F(Cloud, SignInAttemptsAreBoundedAndTheConsentPageRemembersNoAddress) {
    sign_in("ada@example.com");
    auto start = [&] { return call("GET", "/api/orvik/authorize", "", {{"Accept", "application/json"}}); };
    auto state_of = [](const Response& r) {
        std::string url = json::parse(r.body)["url"];
        return url.substr(url.find("state=") + 6);
    };
    Response next = start();  // the second start of this minute
    ASSERT_EQ(next.status, 200u);
    // Ada signed in just before, so her address would appear here if the page filled in the last
    // one used. The page is opened without the backend token and must not reveal it.
    Response page = call("GET", "/api/orvik/consent?state=" + state_of(next), "", {}, false);
    EXPECT_EQ(page.body.find("ada@example.com"), std::string::npos);

    // Pending attempts are capped (five with the one above)...
    for (int i = 0; i < 4; ++i) EXPECT_EQ(start().status, 200u) << i;
    // Both limits answer 429, so the tests look for a word in the detail, "open" here and "minute"
    // below, to know which limit refused the start.
    Response capped = start();
    EXPECT_EQ(capped.status, 429u);
    EXPECT_NE(json::parse(capped.body)["detail"].get<std::string>().find("open"), std::string::npos);
    // ... and so are starts per minute, even when earlier attempts were settled.
    app->store.run("UPDATE cloud_attempts SET status = 'denied'");
    // The update above marks every attempt as denied, so none is pending and the cap on open
    // attempts no longer applies. What still refuses is the count of starts within the minute.
    Response limited = start();
    EXPECT_EQ(limited.status, 429u);
    EXPECT_NE(json::parse(limited.body)["detail"].get<std::string>().find("minute"), std::string::npos);
}

// The client refreshes and repeats a request only for an expired session; the codes tell the cases apart.
TEST_F(Cloud, RefusalsCarryTheirReasonCode) {
    // Sends the request, checks the status and returns the code field. A refusal without a code
    // gives an empty string, so the comparison fails with a readable message and does not throw. A
    // null body is sent as an empty one.
    auto code_of = [&](const std::string& method, const std::string& target, unsigned want,
                       const json& body = nullptr) {
        Response r = call(method, target, body.is_null() ? "" : body.dump());
        EXPECT_EQ(r.status, want) << method << " " << target << " " << r.body;
        return json::parse(r.body).value("code", "");
    };
    EXPECT_EQ(code_of("GET", "/api/orvik/profile", 401), "session_expired");  // signed out
    send("POST", "/api/test/orvik/mfa", {{"code", "123456"}});
    sign_in();
    EXPECT_EQ(code_of("GET", "/api/orvik/profile", 403), "mfa_required");
    EXPECT_EQ(code_of("GET", "/api/orvik/supabase-config", 403), "mfa_required");
    // Verifies the second factor so that the requests below are past that gate and their 403 is
    // about the role.
    send("POST", "/api/orvik/mfa-verify", {{"factor_id", cloud::kFactorId}, {"code", "123456"}});

    json created = send("POST", "/api/orvik/organisations/create", {{"name", "Acme"}}, 201);
    std::string org = created["organisation"]["id"];
    send("POST", "/api/orvik/organisations/switch", {{"org_id", org}});
    // Whoever creates an organisation is its owner, so the role is lowered directly in the store
    // to get a plain member.
    app->store.run("UPDATE cloud_members SET role = 'member' WHERE account_id = ?", {org});
    Response role = call("PATCH", "/api/orvik/organisation", json{{"name", "Renamed"}}.dump());
    EXPECT_EQ(role.status, 403u);
    EXPECT_EQ(json::parse(role.body)["detail"], "Only an owner or admin can change the organisation");
    EXPECT_EQ(json::parse(role.body)["code"], "forbidden_role");
    // The role is already member; the primary owner is changed as well, so neither column marks
    // the caller as owner when the organisation is to be deleted.
    app->store.run("UPDATE cloud_accounts SET primary_owner_user_id = 'someone_else' WHERE id = ?", {org});
    EXPECT_EQ(code_of("DELETE", "/api/orvik/organisation", 403), "forbidden_role");

    send("POST", "/api/test/orvik/expire", {{"access", true}, {"data", true}});
    EXPECT_EQ(code_of("GET", "/api/orvik/profile", 401), "session_expired");
    EXPECT_EQ(code_of("GET", "/api/orvik/supabase-config", 401), "session_expired");
    // Also a 401, but for the missing backend token. Refreshing the session would not help here,
    // which is why its code differs from session_expired.
    EXPECT_EQ(json::parse(call("GET", "/api/orvik/status", "", {}, false).body)["code"], "invalid_token");
}

TEST_F(Cloud, WorkspacesSwitchCreateAndScopeConversations) {
    sign_in();
    json list = get("/api/orvik/organisations");
    std::string personal = list["personal_account"]["id"];
    EXPECT_EQ(list["active_org_id"], personal);
    // The personal account is the active workspace but not an organisation, so this route answers
    // null for it.
    EXPECT_TRUE(get("/api/orvik/organisation")["organisation"].is_null());

    // Created while the personal workspace is active. It must be absent from the list after the
    // switch to the organisation and present again after the switch back.
    send("POST", "/conversations", {{"id", "conv_personal"}, {"title", "Mine"}}, 201);
    json created = send("POST", "/api/orvik/organisations/create", {{"name", "  Acme  "}}, 201);
    std::string org = created["organisation"]["id"];
    EXPECT_EQ(created["organisation"]["name"], "Acme");
    EXPECT_EQ(get("/api/orvik/organisations")["active_org_id"], personal);  // creating does not switch

    send("POST", "/api/orvik/organisations/switch", {{"org_id", org}});
    json active = get("/api/orvik/organisation")["organisation"];
    EXPECT_EQ(active["id"], org);
    EXPECT_EQ(active["role"], "owner");
    EXPECT_TRUE(get("/conversations")["conversations"].empty());
    send("POST", "/api/orvik/organisations/switch", {{"org_id", "org_nobody"}}, 404);
    // Any JSON body is read: one that is no object has no id (nor name).
    EXPECT_EQ(send("POST", "/api/orvik/organisations/switch", json::array({org}), 422)["detail"],
              "Field must be a string: org_id");
    EXPECT_EQ(send("POST", "/api/orvik/organisations/create", "Acme", 422)["detail"], "Field must be a string: name");
    // The name is trimmed before it is checked, so three spaces become an empty name and are
    // refused.
    send("POST", "/api/orvik/organisations/create", {{"name", "   "}}, 422);

    send("PATCH", "/api/orvik/organisation/color", {{"primary", "#112233"}, {"primaryForeground", "#ffffff"}});
    EXPECT_EQ(get("/api/orvik/organisation")["organisation"]["theme"]["primary"], "#112233");
    send("PATCH", "/api/orvik/organisation/color", {{"primary", "red"}}, 422);

    send("POST", "/api/orvik/organisations/switch", {{"org_id", personal}});
    EXPECT_EQ(get("/conversations")["conversations"][0]["id"], "conv_personal");
}

TEST_F(Cloud, OwnerDeletesAndMemberCannotLeaveAsOwner) {
    sign_in();
    json created = send("POST", "/api/orvik/organisations/create", {{"name", "Acme"}}, 201);
    send("POST", "/api/orvik/organisations/switch", {{"org_id", created["organisation"]["id"]}});
    // The owner gets a 409 and has to delete the organisation to be rid of it, so it is not left
    // without an owner.
    send("POST", "/api/orvik/organisation/leave", json::object(), 409);
    EXPECT_EQ(call("DELETE", "/api/orvik/organisation").status, 204u);
    json list = get("/api/orvik/organisations");
    // Deleting the active workspace must not leave the session pointing at it; the personal
    // account becomes active again.
    EXPECT_EQ(list["active_org_id"], list["personal_account"]["id"]);
    EXPECT_EQ(list["organisations"].size(), 1u);
}

TEST_F(Cloud, ProfileNamesAreTrimmedAndUnknownFieldsRefused) {
    sign_in("grace@example.com");
    // A string is trimmed and stored, while null clears the field.
    json p = send("PATCH", "/api/orvik/profile", {{"first_name", " Grace "}, {"last_name", nullptr}});
    EXPECT_EQ(p["first_name"], "Grace");
    EXPECT_TRUE(p["last_name"].is_null());
    EXPECT_EQ(p["email"], "grace@example.com");
    send("PATCH", "/api/orvik/profile", {{"email", "x@y.z"}}, 422);
    // Each refusal names its field and changes nothing; the length counts after trimming.
    EXPECT_EQ(send("PATCH", "/api/orvik/profile", {{"first_name", 5}}, 422)["detail"],
              "Field must be a string or null: first_name");
    // The first name is valid and the last name is one character too long. The read below still
    // finds "Grace", so a patch is checked as a whole before any of it is stored.
    EXPECT_EQ(send("PATCH", "/api/orvik/profile", {{"first_name", "Ada"}, {"last_name", std::string(101, 'x')}},
                   422)["detail"],
              "Field is too long (at most 100 characters): last_name");
    EXPECT_EQ(get("/api/orvik/profile")["first_name"], "Grace");
    // With two spaces on each side the value sent has 104 characters, and it is accepted because
    // 100 remain after trimming.
    std::string longest(100, 'x');
    EXPECT_EQ(send("PATCH", "/api/orvik/profile", {{"last_name", "  " + longest + "  "}})["last_name"], longest);
}

TEST_F(Cloud, OrganisationLogoIsReplacedUnderANewName) {
    sign_in();
    json created = send("POST", "/api/orvik/organisations/create", {{"name", "Acme"}}, 201);
    send("POST", "/api/orvik/organisations/switch", {{"org_id", created["organisation"]["id"]}});
    auto upload = [&](const std::string& bytes) {
        // A multipart body written by hand: the boundary XyZ opens the part with two dashes in
        // front and closes the body with two more behind. The blank line after the headers marks
        // where the file's bytes begin.
        std::string body =
            "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"logo.png\"\r\n"
            "Content-Type: image/png\r\n\r\n" +
            bytes + "\r\n--XyZ--\r\n";
        Response r = call("POST", "/api/orvik/organisation/image", body,
                          {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
        EXPECT_EQ(r.status, 200u) << r.body;
        return json::parse(r.body)["organisation"]["picture_url"].get<std::string>();
    };
    // The length of 8 is needed because the bytes contain a zero: built from the literal alone,
    // the string would end after the first 4. The zero also shows that the upload is handled as
    // binary data up to the final comparison.
    std::string first = upload(std::string("\x89PNG\0one", 8));
    std::string second = upload(std::string("\x89PNG\0two", 8));
    EXPECT_NE(first, second);
    auto path_of = [](const std::string& url) { return url.substr(url.find("/cloud/")); };
    // Replacing the logo removes the earlier file, so its URL stops working. A new name for each
    // upload keeps a cached old picture from showing under the current URL.
    EXPECT_EQ(call("GET", path_of(first), "", {}, false).status, 404u);
    Response img = call("GET", path_of(second), "", {}, false);
    EXPECT_EQ(img.status, 200u);
    EXPECT_EQ(img.body, std::string("\x89PNG\0two", 8));
    EXPECT_EQ(img.content_type, "image/png");
}

TEST_F(Cloud, DataServiceAnswersOnlyTheCallersOwnAccountRows) {
    sign_in("ada@example.com");
    auto ada = data_headers();
    std::string ada_account = supabase()["account_id"];
    send("POST", "/api/orvik/disconnect", json::object());
    sign_in("bob@example.com");
    auto bob = data_headers();

    // Bob's token does not see Ada's row, and cannot change it.
    Response r = call("GET", "/cloud/rest/v1/accounts?select=picture_url&id=eq." + ada_account, "", bob, false);
    EXPECT_EQ(json::parse(r.body), json::array());
    auto patch_headers = bob;
    patch_headers["Content-Type"] = "application/json";
    // The status is not checked. What counts is the row itself, read from the store next, since
    // Bob's token could not show him whether it changed.
    call("PATCH", "/cloud/rest/v1/accounts?id=eq." + ada_account, R"({"picture_url":"x"})", patch_headers, false);
    auto row = app->store.query("SELECT picture_url FROM cloud_accounts WHERE id = ?", {ada_account});
    // The picture is still SQL NULL, as it was before the patch. at(0) throws if the row is
    // missing, so a lost row cannot pass as an unchanged one.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(row.at(0).at("picture_url")));
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", ada, false).status, 401u);  // Ada signed out

    // The bearer token is still good here, so the 401 shows that the apikey header is checked as
    // well.
    auto wrong_key = bob;
    wrong_key["apikey"] = "anon_wrong";
    EXPECT_EQ(call("GET", "/cloud/rest/v1/accounts", "", wrong_key, false).status, 401u);
    EXPECT_EQ(call("GET", "/cloud/rest/v1/secrets", "", bob, false).status, 404u);
}

TEST_F(Cloud, ProfilePictureRoundTripThroughTheDataService) {
    sign_in();
    auto h = data_headers();
    std::string account = supabase()["account_id"];
    // The object name starts with the account's id, which ties the file to its owner: the upload
    // named acc_other.png below is refused with 403.
    std::string name = account + "-AbCdEfGh12345678.png";
    auto upload_headers = h;
    upload_headers["Content-Type"] = "image/png";
    // Without upsert an existing object is not overwritten, so sending the same name a second time
    // gives 409.
    upload_headers["x-upsert"] = "false";
    EXPECT_EQ(call("POST", "/cloud/storage/v1/object/account_image/" + name, "PNGDATA", upload_headers, false).status,
              200u);
    EXPECT_EQ(call("POST", "/cloud/storage/v1/object/account_image/" + name, "PNGDATA", upload_headers, false).status,
              409u);
    EXPECT_EQ(call("POST", "/cloud/storage/v1/object/account_image/acc_other.png", "X", upload_headers, false).status,
              403u);
    auto svg = upload_headers;
    svg["Content-Type"] = "image/svg+xml";
    EXPECT_EQ(call("POST", "/cloud/storage/v1/object/account_image/" + account + "-x.svg", "<svg/>", svg, false).status,
              415u);

    std::string url = "http://127.0.0.1:18741/cloud/storage/v1/object/public/account_image/" + name;
    auto patch_headers = h;
    patch_headers["Content-Type"] = "application/json";
    EXPECT_EQ(call("PATCH", "/cloud/rest/v1/accounts?id=eq." + account, json{{"picture_url", url}}.dump(),
                   patch_headers, false)
                  .status,
              204u);
    EXPECT_EQ(get("/api/orvik/profile")["picture_url"], url);
    auto single = h;
    // Asks for the row as a single object in place of the usual array, so the body compares with
    // an object and not with a list of one.
    single["Accept"] = "application/vnd.pgrst.object+json";
    Response row = call("GET", "/cloud/rest/v1/accounts?select=picture_url&id=eq." + account, "", single, false);
    EXPECT_EQ(json::parse(row.body), (json{{"picture_url", url}}));
    EXPECT_EQ(call("GET", "/cloud/storage/v1/object/public/account_image/" + name, "", {}, false).body, "PNGDATA");

    // Two names are sent and one comes back as removed. acc_other.png was refused at upload, and
    // naming it does not make the whole request fail.
    Response removed = call("DELETE", "/cloud/storage/v1/object/account_image",
                            json{{"prefixes", {name, "acc_other.png"}}}.dump(), patch_headers, false);
    EXPECT_EQ(json::parse(removed.body).size(), 1u);
    EXPECT_EQ(call("GET", "/cloud/storage/v1/object/public/account_image/" + name, "", {}, false).status, 404u);
}

TEST_F(Cloud, ConversationTitleFlagsAndDeletes) {
    send("POST", "/conversations", {{"id", "conv_a"}, {"title", "A"}, {"wyk_activated", true}}, 201);
    send("POST", "/conversations", {{"id", "conv_b"}, {"title", "B"}}, 201);
    send("PATCH", "/conversations/conv_a/title", {{"title", "Renamed"}});
    json flags = send("PATCH", "/conversations/conv_a/flags",
                      {{"pinned", true},
                       {"settled", true},
                       {"folder", "Work"},
                       {"project_id", "site"},
                       {"chat_type", "code"},
                       {"clear_chat_type", false}});
    EXPECT_EQ(flags["title"], "Renamed");
    EXPECT_TRUE(flags["pinned"]);
    EXPECT_TRUE(flags["settled_at"].is_string());
    EXPECT_EQ(flags["folder"], "Work");
    EXPECT_EQ(flags["project_id"], "site");
    EXPECT_EQ(flags["chat_type"], "code");
    // An empty string clears folder and project_id, and settled false clears the settled_at time.
    // The chat type has its own switch, because a patch with clear_chat_type false sets it from
    // chat_type, as above.
    json cleared = send("PATCH", "/conversations/conv_a/flags",
                        {{"settled", false}, {"folder", ""}, {"project_id", ""}, {"clear_chat_type", true}});
    EXPECT_TRUE(cleared["settled_at"].is_null());
    EXPECT_TRUE(cleared["folder"].is_null());
    EXPECT_TRUE(cleared["project_id"].is_null());
    EXPECT_TRUE(cleared["chat_type"].is_null());
    send("PATCH", "/conversations/conv_a/flags", {{"pinned", "yes"}}, 422);
    // An encoded "/" stays inside its segment: the id is "a/b".
    send("POST", "/conversations", {{"id", "a/b"}, {"title", "Slash"}}, 201);
    EXPECT_EQ(send("PATCH", "/conversations/a%2Fb/title", {{"title", "Slashed"}})["id"], "a/b");
    EXPECT_EQ(call("DELETE", "/conversations/a%2Fb").status, 204u);
    send("PATCH", "/conversations/missing/title", {{"title", "x"}}, 404);

    // The list starts with the conversation changed last. conv_b was created after conv_a, but
    // conv_a has been renamed and flagged since.
    EXPECT_EQ(get("/conversations")["conversations"][0]["id"], "conv_a");  // renamed last
    EXPECT_EQ(call("DELETE", "/conversations/conv_a").status, 204u);
    // Deleting something already gone also answers 204, so a repeated request does no harm.
    EXPECT_EQ(call("DELETE", "/conversations/conv_a").status, 204u);
    EXPECT_EQ(get("/conversations")["conversations"].size(), 1u);
    // Without an id the route deletes the whole list.
    EXPECT_EQ(call("DELETE", "/conversations").status, 204u);
    EXPECT_TRUE(get("/conversations")["conversations"].empty());
}

TEST(Multipart, PartsNamesAndMalformedBodies) {
    EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"a b\""), "a b");
    EXPECT_FALSE(multipart_boundary("application/json"));
    // The line break before each boundary belongs to the boundary and not to the part, so the data
    // is "1" and "DATA" without a trailing CRLF.
    auto parts = parse_multipart(
        "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
        "Content-Type: image/png\r\n\r\nDATA\r\n--B--\r\n",
        "B");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].data, "1");
    EXPECT_EQ((*parts)[1].filename, "a.png");
    EXPECT_EQ((*parts)[1].data, "DATA");
    EXPECT_FALSE(parse_multipart("--B\r\nno headers\r\n", "B"));
    // A body cut off before its closing boundary is refused as a whole, so a broken upload is not
    // stored as a shorter file.
    EXPECT_FALSE(parse_multipart("--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nunterminated", "B"));
}

class GitStatus : public ::testing::Test {
protected:
    TempDir dir;
    void git(std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", dir.path.string(), "-c", "user.name=T", "-c", "user.email=t@e.x"});
        ASSERT_EQ(run_process(args).exit_code, 0);
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the next git command. An existing file is replaced, not extended.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir.path / name) << text; }
};

TEST_F(GitStatus, WorkingChangesAndBranchCommits) {
    EXPECT_EQ(git_status(dir.path, {dir.path}), (json{{"initialized", false}}));
    git({"init", "-q", "-b", "main"});
    write("a.txt", "one\ntwo\n");
    git({"add", "a.txt"});
    git({"commit", "-q", "-m", "first"});
    git({"checkout", "-q", "-b", "feature"});
    write("b.txt", "1\n2\n3\n");
    git({"add", "b.txt"});
    git({"commit", "-q", "-m", "b"});
    // Against the committed "one, two", the line two is removed and TWO and three are added, which
    // gives 2 added and 1 removed.
    write("a.txt", "one\nTWO\nthree\n");  // unstaged: +2 -1
    // The last line has no line break and still counts, so the file has 2 lines.
    write("new.txt", "x\ny");             // untracked: 2 lines

    json s = git_status(dir.path, {dir.path});
    EXPECT_TRUE(s["initialized"]);
    EXPECT_EQ(s["branch"], "feature");
    EXPECT_EQ(s["base_branch"], "main");
    EXPECT_EQ(s["branch_commits"], 1);
    ASSERT_EQ(s["branch_files"].size(), 1u);
    EXPECT_EQ(s["branch_files"][0]["added_lines"], 3);
    // Keyed by path so that the checks do not depend on the order of the files.
    std::map<std::string, json> files;
    for (const auto& f : s["files"]) files[f["path"]] = f;
    EXPECT_EQ(files["a.txt"]["status"], "modified");
    EXPECT_EQ(files["a.txt"]["added_lines"], 2);
    EXPECT_EQ(files["a.txt"]["removed_lines"], 1);
    EXPECT_EQ(files["new.txt"]["status"], "untracked");
    EXPECT_EQ(files["new.txt"]["added_lines"], 2);
}

// A repository's configuration names programs git would run; the runner runs none of them, reads no named
// pipe, and stays inside the allowed folders.
TEST_F(GitStatus, RepositoryConfigurationRunsNothingAndPipesAreNotRead) {
    git({"init", "-q", "-b", "main"});
    // Lies beside the repository, so it does not appear among the untracked files. The temporary
    // folder's name is part of it, which keeps runs apart.
    fs::path marker = dir.path / ".." / ("ran-" + dir.path.filename().string());
    std::ofstream(dir.path / "hook.sh") << "#!/bin/sh\necho ran >> '" << marker.string() << "'\n";
    fs::permissions(dir.path / "hook.sh", fs::perms::owner_all);
    for (auto [key, value] :
         {std::pair{"core.fsmonitor", "hook"}, {"diff.external", "hook"}, {"diff.x.textconv", "hook"}})
        git({"config", key, (dir.path / "hook.sh").string()});
    // Ties the .txt files to the diff driver x. Without this line git would not consider
    // diff.x.textconv for a.txt, and the test would not cover it.
    write(".gitattributes", "*.txt diff=x\n");
    write("a.txt", "one\n");
    git({"add", "a.txt", ".gitattributes"});
    git({"commit", "-q", "-m", "first"});
    // Leaves a change to be counted, so that git_status has a reason to compute a diff, the step
    // where the external diff and textconv programs would run.
    write("a.txt", "one\ntwo\n");
    // git lists a link as an untracked file; one to a named pipe must not be opened.
    ASSERT_EQ(mkfifo((dir.path / "pipe").c_str(), 0600), 0);
    // Opening a named pipe for reading waits until someone writes to it, so following this link to
    // count its lines would hang the test. The link is therefore expected with 0 lines.
    fs::create_symlink(dir.path / "pipe", dir.path / "link.txt");
    fs::remove(marker);  // the fixture's own git commands ran the hook

    json s = git_status(dir.path, {dir.path});
    EXPECT_TRUE(s["initialized"]);
    EXPECT_FALSE(fs::exists(marker)) << "a program of the repository's configuration ran";
    fs::remove(marker);
    std::map<std::string, json> files;
    for (const auto& f : s["files"]) files[f["path"]] = f;
    EXPECT_EQ(files["a.txt"]["added_lines"], 1);
    EXPECT_EQ(files["link.txt"]["status"], "untracked");
    EXPECT_EQ(files["link.txt"]["added_lines"], 0);

    // The second argument lists the allowed folders. The repository lies outside the one given
    // here, and an empty list allows nothing, so both calls throw.
    EXPECT_THROW(git_status(dir.path, {dir.path / "elsewhere"}), HttpError);
    EXPECT_THROW(git_status(dir.path, {}), HttpError);
}

TEST(GitPorcelain, RecordsBecomeStagedAndWorkingEntries) {
    // In "MM" the first letter is the staged change and the second the working one, so one record
    // gives two entries. The path is everything after the eighth field, which keeps the space in
    // "a b.txt".
    auto both = porcelain_entries("1 MM N... 100644 100644 100644 abc def dir/a b.txt");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], (json{{"path", "dir/a b.txt"}, {"status", "modified"}, {"staged", true}}));
    EXPECT_EQ(both[1]["staged"], false);
    // The dot means no change in the working tree, so just the staged entry is made. A record of
    // type 2 has one more field, the score R100, in front of the path.
    auto renamed = porcelain_entries("2 R. N... 100644 100644 100644 abc def R100 new.txt");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["status"], "renamed");
    EXPECT_EQ(renamed[0]["path"], "new.txt");
    EXPECT_EQ(porcelain_entries("? x.txt")[0]["status"], "untracked");
    EXPECT_TRUE(porcelain_entries("# branch.oid abc").empty());
}

// Applications are the explorer's projects: the folders of the workspace's projects/, including one made
// there through the explorer's folder route; the workspace's other folders are not projects.
TEST_F(Cloud, ApplicationsAreTheProjectsRootFolders) {
    // Of what is set up here just site counts as an application: .hidden starts with a dot,
    // file.txt is not a folder and documents lies outside projects.
    fs::create_directories(dir / "ws" / "projects" / "site");
    fs::create_directories(dir / "ws" / "projects" / ".hidden");
    fs::create_directories(dir / "ws" / "documents");
    std::ofstream(dir / "ws" / "projects" / "file.txt") << "x";
    send("PATCH", "/settings", {{"workspace_dir", (dir / "ws").string()}});
    json apps = get("/api/applications")["applications"];
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["name"], "site");
    send("POST", "/explore/create-folder-in-root", {{"root", "projects"}, {"parent_path", ""}, {"name", "Launch"}});
    EXPECT_TRUE(fs::is_directory(dir / "ws" / "projects" / "Launch"));
    apps = get("/api/applications")["applications"];
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]["name"], "Launch");
    EXPECT_EQ(get("/api/applications/Launch")["path"], fs::canonical(dir / "ws" / "projects" / "Launch").string());
    json roots = get("/explore/roots");
    ASSERT_EQ(roots["projects"].size(), 2u);
    EXPECT_FALSE(get("/api/applications/site/git/status")["initialized"]);
    // The encoded slash keeps this one segment, which decodes to "../ws". A name that leads out of
    // the projects folder is answered like an unknown application.
    EXPECT_EQ(call("GET", "/api/applications/..%2Fws/git/status").status, 404u);
    EXPECT_EQ(call("GET", "/api/git/status?path=relative").status, 404u);
}

// The published manifest's signature verifies with the public key it hands out, the tampered one not.
TEST_F(Cloud, TestUpdateIsSignedWithTheAnnouncedKey) {
    EXPECT_EQ(call("GET", "/updates/updater.json", "", {}, false).status, 204u);
    // Publishes an update, fetches manifest and package as an updater would, and returns whether
    // the signature matches. The checks on version and key id run in both calls, so a tampered
    // update differs from a good one in the final signature check alone.
    auto verify = [&](bool tamper) {
        json pub = send("POST", "/api/test/updates", {{"version", "0.6.35"}, {"tamper", tamper}});
        json manifest = json::parse(call("GET", "/updates/updater.json", "", {}, false).body);
        EXPECT_EQ(manifest["version"], "0.6.35");
        std::string url = manifest["platforms"]["linux-x86_64"]["url"];
        std::string package = call("GET", url.substr(url.find("/updates/")), "", {}, false).body;
        auto unb64 = [](const std::string& s) {
            // Base64 text is longer than the bytes it stands for, so a buffer of the input's size
            // is enough; it is cut to the decoded length afterwards. Line breaks in the input are
            // skipped.
            std::string out(s.size(), '\0');
            size_t len = 0;
            sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), s.data(), s.size(), "\n", &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL);
            out.resize(len);
            return out;
        };
        // The key is encoded twice: the outer base64 gives a text whose first line is a comment
        // and whose second line is the key, again in base64. The signature is unpacked the same
        // way.
        std::string key_text = unb64(pub["pubkey"]);
        std::string key_line = key_text.substr(key_text.find('\n') + 1);
        std::string key = unb64(key_line.substr(0, key_line.find('\n')));
        std::string sig_text = unb64(manifest["platforms"]["linux-x86_64"]["signature"]);
        std::string sig_line = sig_text.substr(sig_text.find('\n') + 1);
        std::string sig = unb64(sig_line.substr(0, sig_line.find('\n')));
        EXPECT_EQ(sig.substr(0, 2), "ED");
        // Both values begin with 2 bytes for the algorithm and 8 for the key id, so the key or
        // signature itself starts at offset 10. Equal ids show that the signature names the
        // announced key.
        EXPECT_EQ(sig.substr(2, 8), key.substr(2, 8));
        // "ED" is minisign's mark for a signature over the 64-byte BLAKE2b hash of the file and
        // not over the file itself, so the package is hashed first.
        unsigned char hash[64];
        crypto_generichash(hash, 64, reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr,
                           0);
        return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data() + 10), hash, 64,
                                           reinterpret_cast<const unsigned char*>(key.data() + 10)) == 0;
    };
    EXPECT_TRUE(verify(false));
    EXPECT_FALSE(verify(true));
    // A null version withdraws the update, and the manifest route answers 204 again as it did at
    // the start.
    send("POST", "/api/test/updates", {{"version", nullptr}});
    EXPECT_EQ(call("GET", "/updates/updater.json", "", {}, false).status, 204u);
}

}  // namespace
}  // namespace wyk::backend
