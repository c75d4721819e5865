// In-process tests of the checks, the router, the store-backed settings and the stream store.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "core/language.h"
#include "core/static_files.h"
#include "core/text.h"
#include "core/time.h"
#include "core/ws_outbox.h"
#include "harness.h"
#include "routes/routes.h"
#include "services/recap_streams.h"
#include "services/settings.h"

namespace wyk::backend {
namespace {

using namespace harness;

Request req(std::string method, std::string target, std::map<std::string, std::string> headers = {},
            std::string body = "") {
    if (!headers.count("Host")) headers["Host"] = "127.0.0.1:18741";
    return make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
}

std::string detail(const Response& r) { return json::parse(r.body).value("detail", ""); }

class AppTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv home{"HOME", (dir.path / "home").string()};  // the App makes its default workspace there
    std::unique_ptr<App> app;
    void start(std::string token = kToken) {
        app = std::make_unique<App>(test_config(dir.path / "data", std::move(token)));
        register_all_routes(*app);
    }
};

TEST(ConstantTimeEqual, ComparesWholeTexts) {
    EXPECT_TRUE(constant_time_equal(kToken, kToken));
    EXPECT_FALSE(constant_time_equal("", kToken));
    EXPECT_FALSE(constant_time_equal(kToken.substr(0, 63), kToken));
    EXPECT_FALSE(constant_time_equal(kToken + "a", kToken));
    EXPECT_FALSE(constant_time_equal(kToken.substr(0, 63) + "x", kToken));
}

TEST(RouteText, HtmlEscapeCoversTheFiveSpecialCharacters) {
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & Jerry's</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    EXPECT_EQ(html_escape("plain \xc3\xbc"), "plain \xc3\xbc");
}

TEST(RouteText, TrimTakesOffTheGivenBlanksAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string_view blanks;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{{" \t a b \r\n", kBlanks, "a b"},
                                          {"\f a \v", kBlanks, "\f a \v"},
                                          {"\f a \v", kWhiteSpace, "a"},
                                          {" \n\t", kBlanks, ""},
                                          {"", kBlanks, ""}})
        EXPECT_EQ(trim(c.in, c.blanks), c.out) << c.in;
    // The view points into the text it was given.
    std::string_view line = "  name = value ";
    std::string_view v = trim_view(line);
    EXPECT_EQ(v, "name = value");
    EXPECT_EQ(v.data(), line.data() + 2);
    EXPECT_EQ(trim_start(" \t a b \t", " \t"), "a b \t");
    EXPECT_EQ(trim_start(" \t", " \t"), "");
}

TEST(RouteText, Base64RoundTripsBytesAndRefusesOtherText) {
    const std::string bytes("\0\xff\x10 any bytes", 15);
    EXPECT_EQ(to_base64("ab"), "YWI=");
    EXPECT_EQ(from_base64(to_base64(bytes)), bytes);
    EXPECT_EQ(from_base64(""), "");
    EXPECT_FALSE(from_base64("YW*="));
}

// Absent, null, a value and each refusal, for the readers that tell null apart and read lists.
TEST(Fields, NullableTextAndTextListsTellAbsentNullAndWrongTypesApart) {
    Fields f(json::parse(R"({"n": null, "t": "abc", "x": 5, "list": ["a", "b"], "empty": [], "mixed": ["a", 1],
                              "long": ["abcd"], "e": "", "half": 1.5, "neg": -3})"));
    EXPECT_FALSE(f.nullable_text("absent"));
    auto null = f.nullable_text("n"), text = f.nullable_text("t");
    ASSERT_TRUE(null && text);
    EXPECT_FALSE(*null);
    EXPECT_EQ(*text, "abc");
    // A message of the caller's replaces only the wrong-type refusal: null stays null.
    ASSERT_TRUE(f.nullable_text("n", 1000, "text or null"));
    EXPECT_FALSE(*f.nullable_text("n", 1000, "text or null"));
    EXPECT_EQ(f.present_text("e", "needed"), "");
    EXPECT_FALSE(f.integer("absent"));
    EXPECT_FALSE(f.integer("n"));
    EXPECT_EQ(f.integer("neg"), -3);
    EXPECT_FALSE(f.text_list("absent"));
    EXPECT_FALSE(f.text_list("n"));
    EXPECT_EQ(f.text_list("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(f.text_list("empty"), std::vector<std::string>{});
    struct Refusal {
        std::function<void()> read;
        const char* detail;
    };
    for (const auto& r : std::vector<Refusal>{
             {[&] { f.nullable_text("x"); }, "Field must be a string: x"},
             {[&] { f.nullable_text("t", 2); }, "Field is too long: t"},
             {[&] { f.text_list("t"); }, "Field must be a list of texts: t"},
             {[&] { f.text_list("mixed"); }, "Field must be a list of texts: mixed"},
             {[&] { f.text_list("long", 3); }, "Field is too long: long"},
             {[&] { f.nullable_text("x", 1000, "text or null"); }, "text or null"},
             {[&] { f.present_text("absent", "needed"); }, "needed"},
             {[&] { f.present_text("n", "needed"); }, "needed"},
             {[&] { f.present_text("x", "needed"); }, "needed"},
             {[&] { f.integer("half"); }, "Field must be an integer: half"},
             {[&] { f.integer("t", "whole"); }, "whole"}}) {
        try {
            r.read();
            ADD_FAILURE() << "accepted, expected " << r.detail;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, 422u);
            EXPECT_STREQ(e.what(), r.detail);
        }
    }
}

TEST(RouteText, IsoTimeIsUtcToTheSecond) {
    using namespace std::chrono;
    EXPECT_EQ(iso_time(int64_t{0}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso_time(int64_t{1714564800}), "2024-05-01T12:00:00Z");
    EXPECT_EQ(iso_time_ms(int64_t{1714564800}), "2024-05-01T12:00:00.000Z");
    // A file time drops its fraction of a second.
    auto t = fs::file_time_type::clock::from_sys(sys_seconds(seconds(1714564800)) + milliseconds(900));
    EXPECT_EQ(iso_time(t), "2024-05-01T12:00:00Z");
}

TEST(RouteText, IdsAreShortWordsOfLettersDigitsDashesAndUnderscores) {
    for (const std::string& id : std::vector<std::string>{"a", "Ab-9_z", std::string(64, 'x')})
        EXPECT_NO_THROW(check_id(id, "note")) << id;
    for (const std::string& id : std::vector<std::string>{"", std::string(65, 'x'), "a.b", "a/b", "a b", "\xc3\xbc"}) {
        try {
            check_id(id, "note");
            ADD_FAILURE() << "accepted " << id;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.status, 400u);
            EXPECT_STREQ(e.what(), "Invalid note id");
        }
    }
}

TEST_F(AppTest, HostileRequestsAreRefused) {
    start();
    struct Case {
        const char* name;
        Request request;
        unsigned status;
    };
    std::vector<Case> cases = {
        {"no token", req("GET", "/health"), 401},
        {"wrong token", req("GET", "/health", {{"X-WYK-Token", std::string(64, 'b')}}), 401},
        {"token prefix", req("GET", "/health", {{"X-WYK-Token", kToken.substr(0, 32)}}), 401},
        {"wrong query token", req("GET", "/health?token=abc"), 401},
        {"wrong header beats right query", req("GET", "/health?token=" + kToken, {{"X-WYK-Token", "x"}}), 401},
        {"foreign host", req("GET", "/health", {{"Host", "evil.example:18741"}, {"X-WYK-Token", kToken}}), 400},
        {"other port", req("GET", "/health", {{"Host", "127.0.0.1:80"}, {"X-WYK-Token", kToken}}), 400},
        {"no host", make_request("GET", "/health", {{"X-WYK-Token", kToken}}, ""), 400},
        {"cross-site preflight",
         req("OPTIONS", "/settings", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "PATCH"}}),
         403},
        {"loopback origin needs development mode",
         req("OPTIONS", "/settings", {{"Origin", "http://127.0.0.1:5173"}, {"Access-Control-Request-Method", "GET"}}),
         403},
        {"cross-site request with token",
         req("GET", "/settings", {{"Origin", "https://evil.example"}, {"X-WYK-Token", kToken}}), 403},
    };
    for (auto& c : cases) {
        Response r = app->handle(c.request);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_FALSE(detail(r).empty()) << c.name;
        for (auto& [k, v] : r.headers) EXPECT_NE(k, "Access-Control-Allow-Origin") << c.name;
    }
    Request ws = req("GET", "/ws");
    auto opened = app->open_websocket(ws);
    ASSERT_TRUE(std::holds_alternative<Response>(opened));
    EXPECT_EQ(std::get<Response>(opened).status, 401u);
}

// The chat's preview frame shows https addresses anywhere and plain http only on this computer.
TEST_F(AppTest, PreviewAddressesAreHttpsOrLoopback) {
    start();
    const std::map<std::string, unsigned> cases = {
        {"https://example.com/report", 200},
        {"http://127.0.0.1:5173/", 200},
        {"http://localhost:3000", 200},
        {"http://localhost/page?x=1", 200},
        {"http://127.0.0.1:8080#top", 200},
        {"http://example.com/", 422},
        {"http://127.0.0.1.example.com/", 422},
        // user information before the "@": the host is the one after it
        {"http://127.0.0.1:80@example.com/", 422},
        {"http://localhost:3000@example.com", 422},
        {"http://localhost:@example.com", 422},
        {"file:///etc/passwd", 422},
    };
    for (const auto& [url, status] : cases) {
        Request r = req("POST", "/api/artifacts/ensure", {{"X-WYK-Token", kToken}}, json({{"url", url}}).dump());
        Response answer = app->handle(r);
        EXPECT_EQ(answer.status, status) << url << " " << answer.body;
    }
}

TEST_F(AppTest, TokenInHeaderOrQueryAndAssetOriginPass) {
    start();
    Request by_header = req("GET", "/health", {{"x-wyk-token", kToken}});
    Request by_query = req("GET", "/health?token=" + kToken, {{"Host", "localhost:18741"}});
    EXPECT_EQ(app->handle(by_header).status, 200u);
    EXPECT_EQ(app->handle(by_query).body, R"({"status":"healthy"})");

    Request pre = req("OPTIONS", "/settings",
                      {{"Origin", "wykapp://localhost"},
                       {"Access-Control-Request-Method", "PATCH"},
                       {"Access-Control-Request-Headers", "content-type,x-wyk-token"}});
    Response r = app->handle(pre);
    EXPECT_EQ(r.status, 204u);
    std::map<std::string, std::string> h(r.headers.begin(), r.headers.end());
    EXPECT_EQ(h["Access-Control-Allow-Origin"], "wykapp://localhost");
    EXPECT_EQ(h["Access-Control-Allow-Headers"], "content-type,x-wyk-token");

    Request ws = req("GET", "/ws?token=" + kToken, {{"Origin", "wykapp://localhost"}});
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<WsHandler>>(app->open_websocket(ws)));

    // A page the system browser opens, posting back to its own origin, needs no token.
    app->router.post(
        "/consent", [](const Request&) { return Response::json_body("ok"); }, Access::Open);
    Request form = req("POST", "/consent", {{"Origin", "http://127.0.0.1:18741"}});
    EXPECT_EQ(app->handle(form).status, 200u);
    Request foreign = req("POST", "/consent", {{"Origin", "http://127.0.0.1:18742"}});
    EXPECT_EQ(app->handle(foreign).status, 403u);
    Request other_method = req("GET", "/consent");
    EXPECT_EQ(app->handle(other_method).status, 401u);
}

TEST_F(AppTest, DevelopmentModeServesLoopbackOriginsOnly) {
    start("");
    Request plain = req("GET", "/health");
    EXPECT_EQ(app->handle(plain).status, 200u);
    Request browser = req("GET", "/settings", {{"Origin", "http://localhost:4173"}});
    Response r = app->handle(browser);
    EXPECT_EQ(r.status, 200u);
    std::map<std::string, std::string> h(r.headers.begin(), r.headers.end());
    EXPECT_EQ(h["Access-Control-Allow-Origin"], "http://localhost:4173");
    for (const char* origin :
         {"https://127.0.0.1:4173", "http://127.0.0.1.evil.example:1", "http://localhost:", "null"}) {
        Request bad = req("GET", "/health", {{"Origin", origin}});
        EXPECT_EQ(app->handle(bad).status, 403u) << origin;
    }
    Request ws = req("GET", "/ws", {{"Origin", "https://evil.example"}});
    EXPECT_TRUE(std::holds_alternative<Response>(app->open_websocket(ws)));
}

TEST(Router, MatchesPatternsAndAnswersErrorsAsDetail) {
    Router r;
    r.get("/items/{id}", [](const Request& q) { return Response::json_body({{"id", q.param("id")}}); });
    r.get("/items/all", [](const Request&) { return Response::json_body("all"); });
    r.get("/files/{path...}", [](const Request& q) { return Response::json_body(q.param("path")); });
    r.post("/items", [](const Request& q) { return Response::json_body(q.json_body()); });
    r.get("/boom", [](const Request&) -> Response { throw HttpError(409, "taken"); });
    r.get(
        "/mine", [](const Request& q) { return Response::json_body(q.user_id); }, Access::SignedIn);
    bool signed_in = false;
    r.set_signed_in_check([&](const Request&) -> std::string {
        if (!signed_in) throw HttpError(401, "Not signed in", "session_expired");
        return "usr_1";
    });
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        std::string method, target, body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {"GET", "/items/7/", "", 200, R"({"id":"7"})"},
        {"GET", "/items/a%20b", "", 200, R"({"id":"a b"})"},
        {"GET", "/items/all", "", 200, R"("all")"},
        {"GET", "/files/a/b.txt", "", 200, R"("a/b.txt")"},
        {"GET", "/files", "", 404, R"({"detail":"Not Found"})"},
        {"DELETE", "/items/7", "", 405, R"({"detail":"Method Not Allowed"})"},
        {"GET", "/nothing", "", 404, R"({"detail":"Not Found"})"},
        {"POST", "/items", "{bad", 400, R"({"detail":"Request body is not valid JSON"})"},
        {"GET", "/boom", "", 409, R"({"detail":"taken"})"},
        // Split first, then decode: an encoded "/" belongs to its segment.
        {"GET", "/items/a%2Fb", "", 200, R"({"id":"a/b"})"},
        {"GET", "/files/a%2Fb/c", "", 200, R"("a/b/c")"},
        {"GET", "/items%2F7", "", 404, R"({"detail":"Not Found"})"},
        // Nesting is bounded before parsing.
        {"POST", "/items", nested(kMaxJsonDepth), 200, nested(kMaxJsonDepth)},
        {"POST", "/items", nested(kMaxJsonDepth + 1), 422, R"({"detail":"Request body nests too deeply"})"},
        {"POST", "/items", nested(100000), 422, R"({"detail":"Request body nests too deeply"})"},
        {"POST", "/items", R"(["[[[[", "\"{{{{"])", 200, R"(["[[[[","\"{{{{"])"},
        {"GET", "/mine", "", 401, R"({"code":"session_expired","detail":"Not signed in"})"},
    };
    for (auto& c : cases) {
        Request q = make_request(c.method, c.target, {}, c.body);
        Response res = r.handle(q);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res.body, c.answer) << c.method << " " << c.target;
    }
    signed_in = true;
    Request mine = make_request("GET", "/mine", {}, "");
    EXPECT_EQ(r.handle(mine).body, R"("usr_1")");
}

TEST(Language, FrenchKeepsTheVaryingPartsAndTranslatesKnownOnes) {
    struct Case {
        std::string english, french;
    } cases[] = {
        {"Not Found", "Introuvable"},
        {"Folder not found: /home/ada/Été", "Dossier introuvable : /home/ada/Été"},
        // a system's reason inside a refusal, and a refusal inside another
        {"Could not delete: Permission denied", "Impossible de supprimer : Permission refusée"},
        {"The new workspace folder is refused: \"notes\" is not an absolute path",
         "Le nouveau dossier d'espace de travail est refusé : « notes » n'est pas un chemin absolu"},
        // the most specific row wins; the parts keep their order
        {"Telegram refused this bot token: Unauthorized", "Telegram a refusé ce jeton de bot : Unauthorized"},
        {"Telegram refused this bot token", "Telegram a refusé ce jeton de bot"},
        // a tool server's end, with the last of what it wrote
        {"The server stopped (exit code 1): Error: Cannot find module 'x'",
         "Le serveur s'est arrêté (code de sortie 1) : Error: Cannot find module 'x'"},
        {"Copying \"a\" failed after 3 items: No space left on device",
         "La copie de « a » a échoué après 3 éléments : Plus de place sur le périphérique"},
        // a long part (a program's output, a peer's text) is kept as it came, known texts inside it too
        {"Could not delete: Not found: " + std::string(600, 'a'), "Impossible de supprimer : Not found: " + std::string(600, 'a')},
        // an unknown text (a program's own output) and a near miss stay as they are
        {"fatal: repository 'x' not found", "fatal: repository 'x' not found"},
        {"Folder not found!", "Folder not found!"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(french_text(c.english), c.french) << c.english;
}

TEST(Language, TheFirstLanguageOfAcceptLanguageDecides) {
    struct Case {
        const char* header;
        bool french;
    } cases[] = {{"fr", true},        {"fr-CA,en;q=0.5", true}, {" FR-fr ; q=1", true}, {"en-US,fr;q=0.9", false},
                 {"french", false},   {"", false},              {"*", false}};
    for (const auto& c : cases) {
        Request q = make_request("GET", "/x", {{"accept-language", c.header}}, "");
        EXPECT_EQ(asks_french(q), c.french) << c.header;
    }
    Router r;
    r.get("/boom", [](const Request&) -> Response { throw HttpError(409, "Nothing to commit", "nothing"); });
    for (auto [target, body] : {std::pair{"/boom", R"({"code":"nothing","detail":"Rien à valider"})"},
                                std::pair{"/nothing", R"({"detail":"Introuvable"})"}}) {
        Request q = make_request("GET", target, {{"accept-language", "fr-FR"}}, "");
        EXPECT_EQ(r.handle(q).body, body) << target;
    }
}

// Every refusal the stand-in's code writes as text has its French, so no English reaches a French page.
TEST(Language, EveryWrittenRefusalHasItsFrench) {
    namespace fs = std::filesystem;
    // The message of `HttpError(status, message...)`, `at` just after the "(": its literal parts, each other
    // operand of "+" as "x"; nothing when no part is a literal (a variable) or it is a choice.
    auto message_at = [](const std::string& src, size_t at) -> std::optional<std::string> {
        std::vector<std::string> operands(1);
        bool past_status = false;
        for (int depth = 0; at < src.size(); ++at) {
            char c = src[at];
            if (c == '"') {  // a literal, kept whole with its quotes
                size_t end = at + 1;
                while (end < src.size() && src[end] != '"') end += src[end] == '\\' ? 2 : 1;
                if (past_status) operands.back() += src.substr(at, end + 1 - at);
                at = end;
                continue;
            }
            if (c == '(' || c == '[' || c == '{') ++depth;
            if ((c == ')' || c == ']' || c == '}') && depth-- == 0) break;
            if (depth == 0 && c == ',') {
                if (past_status) break;
                past_status = true;
                continue;
            }
            if (!past_status) continue;
            if (depth == 0 && c == '+') operands.emplace_back();
            else operands.back() += c;
        }
        static const std::regex literals(R"re(^\s*(?:std::string\(\s*)?((?:"(?:[^"\\]|\\.)*"\s*)+)\)?\s*$)re");
        static const std::regex one(R"re("((?:[^"\\]|\\.)*)")re");
        std::string out;
        bool literal_seen = false;
        for (const auto& operand : operands) {
            if (operand.find('?') != std::string::npos && operand.find('"') != std::string::npos) return std::nullopt;
            std::smatch m;
            if (!std::regex_match(operand, m, literals)) {
                out += "x";
                continue;
            }
            literal_seen = true;
            std::string quoted = m[1];
            for (std::sregex_iterator it(quoted.begin(), quoted.end(), one), end; it != end; ++it)
                for (size_t i = 0; i < static_cast<size_t>((*it)[1].length()); ++i) {
                    char ch = (*it)[1].str()[i];
                    if (ch == '\\') ch = (*it)[1].str()[++i];
                    out += ch;
                }
        }
        if (!literal_seen) return std::nullopt;
        return out;
    };
    std::vector<std::string> missing;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(WYK_SOURCE_DIR) / "backend")) {
        const fs::path& file = entry.path();
        if (file.extension() != ".cpp" || file.string().find("/tests/") != std::string::npos) continue;
        std::ifstream in(file);
        std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = src.find("HttpError("); at != std::string::npos; at = src.find("HttpError(", at + 1)) {
            auto message = message_at(src, at + std::string_view("HttpError(").size());
            if (message && french_text(*message) == *message) missing.push_back(file.filename().string() + ": " + *message);
        }
    }
    EXPECT_TRUE(missing.empty()) << "add their French to backend/core/french_texts.cpp:\n"
                                 << [&] {
                                        std::string all;
                                        for (const auto& m : missing) all += m + "\n";
                                        return all;
                                    }();
}

// A read error while a frame is being written must leave that frame in place until its write completes.
TEST(WsOutbox, TheFrameUnderWriteOutlivesAReadError) {
    WsOutbox box;
    EXPECT_TRUE(box.push("first"));
    const std::string* writing = &box.front();
    box.mark_writing();
    EXPECT_FALSE(box.push("second"));  // waits for the first write
    box.drop_waiting();                // the read side failed
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(&box.front(), writing);
    EXPECT_EQ(*writing, "first");
    EXPECT_FALSE(box.written());  // the write completes: nothing left, nothing popped twice
    EXPECT_TRUE(box.empty());
    EXPECT_FALSE(box.written());
    EXPECT_TRUE(box.push("third"));
    box.drop_waiting();  // nothing under way: all waiting frames go
    EXPECT_TRUE(box.empty());
}

TEST(Settings, PatchValidation) {
    EXPECT_FALSE(validate_settings_patch(
        {{"theme", "light"}, {"language", nullptr}, {"workspace_dir", "/" + std::string(4095, 'a')}}));
    EXPECT_FALSE(validate_settings_patch({{"quick_chat_commands", {{{"trigger", "/t"}, {"action", "translate"}}}}}));
    for (const json& bad :
         {json::array(), json{{"theme", "blue"}}, json{{"plan_approvals", "yes"}}, json{{"workspace_dir", 3}},
          json{{"dev_mode", true}}, json{{"available_models", json::array()}},
          json{{"quick_chat_commands", {{{"trigger", "/t"}}}}}, json{{"custom_field", {1, 2}}},
          json{{"workspace_dir", std::string(4097, 'a')}}, json{{"default_model", std::string(257, 'm')}},
          json{{"quick_chat_commands", json::array({{{"trigger", std::string(1001, 't')}, {"action", "a"}}})}},
          json{{"quick_chat_commands", json(std::vector<json>(101, {{"trigger", "t"}, {"action", "a"}}))}}}) {
        EXPECT_TRUE(validate_settings_patch(bad)) << bad.dump();
    }
}

TEST(Settings, ResolvedBrowserIsWhatTheSystemChoiceOpens) {
    const auto handler = [](std::string id) { return [id] { return id; }; };
    struct Case {
        const char* browser;
        std::string handler;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "chromium.desktop\n", "chromium"},
        {"", "firefox-esr.desktop", "firefox-esr"},
        {"/usr/bin/firefox --new-tab %s:lynx", "chromium.desktop", "firefox"},
        {" w3m ", "", "w3m"},
        {nullptr, "", ""},
        {": :lynx", "", "lynx"},  // empty entries are skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolved_browser(c.browser, handler(c.handler)), c.want) << (c.browser ? c.browser : "(unset)");
}

TEST_F(AppTest, SettingsPatchMergesPersistsAndNotifiesTheEventSocket) {
    start();
    auto conn = std::make_shared<Recorder>();
    app->events.add(conn);
    auto patch = [&](const std::string& body) {
        Request q = req("PATCH", "/settings", {{"X-WYK-Token", kToken}}, body);
        return app->handle(q);
    };
    ASSERT_EQ(patch(R"({"theme":"light","workspace_dir":"~/w"})").status, 200u);
    Response r = patch(R"({"language":"fr","workspace_dir":null})");
    ASSERT_EQ(r.status, 200u);
    json merged = json::parse(r.body);
    EXPECT_EQ(merged["theme"], "light");
    EXPECT_EQ(merged["language"], "fr");
    EXPECT_FALSE(merged.contains("workspace_dir"));
    EXPECT_TRUE(merged["dev_mode"].is_boolean());
    EXPECT_EQ(conn->texts(),
              (std::vector<std::string>{R"({"type":"settings_updated"})", R"({"type":"settings_updated"})"}));

    Response refused = patch(R"({"theme":"blue"})");
    EXPECT_EQ(refused.status, 422u);
    EXPECT_EQ(conn->texts().size(), 2u);

    // A new process sees the same settings.
    app.reset();
    start();
    Request get = req("GET", "/settings", {{"X-WYK-Token", kToken}});
    json again = json::parse(app->handle(get).body);
    EXPECT_EQ(again["theme"], "light");
    EXPECT_EQ(again["language"], "fr");
}

TEST_F(AppTest, EventSocketAnswersPingsAndIgnoresNoise) {
    start();
    Recorder conn;
    for (const char* frame : {"not json", "[1]", R"({"type":5})", R"({"type":"unknown"})", R"({"type":"ping"})"})
        app->events.dispatch(frame, conn);
    EXPECT_EQ(conn.texts(), std::vector<std::string>{R"({"type":"pong"})"});
}

TEST_F(AppTest, RunningStatusAndStopScripts) {
    start();
    auto call = [&](std::string method, std::string target, std::string body = "") {
        Request q = req(std::move(method), std::move(target), {{"X-WYK-Token", kToken}}, std::move(body));
        return app->handle(q);
    };
    EXPECT_EQ(json::parse(call("GET", "/api/status/running").body),
              json::parse(R"({"running":[],"counts":{"agents":0,"sequences":0,"tasks":0,"scripts":0}})"));
    call("POST", "/api/test/running", R"({"id":"c1","title":"Chat","kind":"chat","phase":"thinking"})");
    call("POST", "/api/test/running", R"({"id":"s1","kind":"script"})");
    call("POST", "/api/test/running", R"({"id":"a1","kind":"agent"})");
    json status = json::parse(call("GET", "/api/status/running").body);
    EXPECT_EQ(status["running"][0], json::parse(R"({"id":"c1","title":"Chat","kind":"chat","phase":"thinking"})"));
    EXPECT_EQ(status["counts"], json::parse(R"({"agents":1,"sequences":0,"tasks":0,"scripts":1})"));

    EXPECT_EQ(json::parse(call("POST", "/api/scripts/kill", "{}").body)["killed"], 1);
    status = json::parse(call("GET", "/api/status/running").body);
    EXPECT_EQ(status["running"].size(), 2u);
    EXPECT_EQ(status["counts"]["scripts"], 0);
    EXPECT_EQ(call("POST", "/api/test/running", R"({"title":"no id"})").status, 422u);
}

TEST_F(AppTest, TestRoutesExistOnlyWithTheHook) {
    app = std::make_unique<App>(test_config(dir.path / "data", kToken, false));
    register_all_routes(*app);
    Request q = req("POST", "/api/test/running", {{"X-WYK-Token", kToken}}, R"({"id":"x"})");
    EXPECT_EQ(app->handle(q).status, 404u);
}

TEST_F(AppTest, RecapStreamKeepsTheBytesAsReceived) {
    start();
    EXPECT_TRUE(valid_recap_id("Rec_2024-01"));
    for (const char* bad : {"", "../x", "a/b", "a b", "é"}) EXPECT_FALSE(valid_recap_id(bad)) << bad;
    EXPECT_FALSE(valid_recap_id(std::string(129, 'a')));

    Request bad = req("GET", "/ws/recap/mic?recap_id=..%2Fx&token=" + kToken);
    auto refused = app->open_websocket(bad);
    ASSERT_TRUE(std::holds_alternative<Response>(refused));
    EXPECT_EQ(std::get<Response>(refused).status, 400u);
    Request other = req("GET", "/ws/recap/speaker?recap_id=r1&token=" + kToken);
    EXPECT_EQ(std::get<Response>(app->open_websocket(other)).status, 404u);

    std::string sent;
    for (int round = 0; round < 2; ++round) {  // a reconnection appends
        Request q = req("GET", "/ws/recap/system?recap_id=r1&language=fr-FR&token=" + kToken);
        auto opened = app->open_websocket(q);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<WsHandler>>(opened));
        auto handler = std::get<std::shared_ptr<WsHandler>>(opened);
        handler->on_open(std::make_shared<Recorder>());
        for (int i = 0; i < 3; ++i) {
            std::string chunk(960 + i, static_cast<char>('a' + round * 3 + i));
            chunk[0] = '\0';
            handler->on_binary(chunk);
            sent += chunk;
        }
        handler->on_close();
    }
    std::ifstream in(recap_stream_file(dir.path / "data", "r1", "system"), std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), sent);
}

TEST(StaticFiles, ServesFilesWithPageFallbackInsideRootOnly) {
    TempDir dir;
    fs::create_directories(dir.path / "web" / "assets");
    std::ofstream(dir.path / "web" / "index.html") << "<html>";
    std::ofstream(dir.path / "web" / "assets" / "app.js") << "js";
    std::ofstream(dir.path / "secret.txt") << "no";
    auto root = dir.path / "web";
    EXPECT_EQ(resolve_static(root, "/assets/app.js"), fs::canonical(root / "assets" / "app.js"));
    EXPECT_EQ(resolve_static(root, "/chat/123"), fs::canonical(root / "index.html"));
    EXPECT_EQ(resolve_static(root, "/"), fs::canonical(root / "index.html"));
    EXPECT_EQ(resolve_static(root, "/assets/missing.js"), std::nullopt);
    EXPECT_EQ(resolve_static(root, "/../secret.txt"), std::nullopt);
    EXPECT_EQ(content_type_for(root / "assets" / "app.js"), "text/javascript; charset=utf-8");
}

// A database written before the steps were numbered (user_version 0, the same tables) takes step 1 over
// with its rows; later steps run once, in order, each whole or not at all.
TEST(Schema, ExistingDatabasesUpgradeWithoutLoss) {
    TempDir dir;
    ScopedEnv home("HOME", (dir.path / "home").string());
    fs::path data = dir.path / "data";
    fs::create_directories(data);
    {
        Store old(data / "wyk.db", {});  // no steps: the bare file, as before
        old.exec(schema_steps()[0].sql);
        EXPECT_EQ(old.schema_version(), 0);
        old.put_json("settings", {{"theme", "light"}});
        old.run(
            "INSERT INTO conversations (workspace, id, title, created_at, updated_at) VALUES ('', 'c1', 'Kept', 't', "
            "'t')");
    }
    {
        App app(test_config(data, kToken));
        register_all_routes(app);
        EXPECT_EQ(app.store.schema_version(), static_cast<int>(schema_steps().size()));
        Request settings = req("GET", "/settings", {{"X-WYK-Token", kToken}});
        EXPECT_EQ(json::parse(app.handle(settings).body)["theme"], "light");
        Request list = req("GET", "/conversations", {{"X-WYK-Token", kToken}});
        EXPECT_EQ(json::parse(app.handle(list).body)["conversations"][0]["title"], "Kept");
    }

    std::vector<SchemaStep> steps = schema_steps();
    int last = static_cast<int>(steps.size());
    steps.push_back({last + 1, "notes", "CREATE TABLE notes (id TEXT PRIMARY KEY); INSERT INTO notes VALUES ('n1');"});
    steps.push_back({last + 2, "broken", "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);"});
    try {
        Store store(data / "wyk.db", steps);
        ADD_FAILURE() << "a failing step must stop the opening";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("schema step " + std::to_string(last + 2) + " (broken)"),
                  std::string::npos);
    }
    steps.pop_back();
    Store store(data / "wyk.db", steps);
    EXPECT_EQ(store.schema_version(), last + 1);
    EXPECT_EQ(store.query("SELECT id FROM notes").size(), 1u);                               // the good step ran once
    EXPECT_TRUE(store.query("SELECT name FROM sqlite_master WHERE name = 'half'").empty());  // the bad one not at all
    EXPECT_EQ(store.get_json("settings").value()["theme"], "light");
    EXPECT_THROW(Store(data / "wyk.db", schema_steps()), StoreError);  // written by a newer build
}

}  // namespace
}  // namespace wyk::backend
