// Provider keys, messaging connectors and tool servers, in process through the same checks and router the
// server uses; the tool-server cases reach a real test server (node, frontend/e2e/mcp-server.mjs).
#include <sys/stat.h>

#include "harness.h"
#include "services/chat_model.h"

namespace wyk::backend {
namespace {

using namespace harness;
using namespace std::chrono_literals;

using Connectors = InProcess;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Plays a connector's own service: answers every request with the status and JSON body given.
struct PlayedService {
    explicit PlayedService(unsigned status, json body)
        : server([status, body](const ModelServer::Request&, tcp::socket& s) {
              ModelServer::head(s, status, "application/json");
              ModelServer::piece(s, body.dump());
              ModelServer::end(s);
          }) {}
    std::string root() const {
        std::string b = server.base();
        return b.substr(0, b.size() - 3);  // without "/v1"
    }
    ModelServer server;
};

// A port nothing listens on.
const std::string kNobody = "http://127.0.0.1:9";

TEST_F(Connectors, KeysFileIsPrivateAndNoAnswerOrLogHoldsAKey) {
    const std::string openai = "sk-test-OPENAI-0123456789", anthropic = "sk-ant-test-ABCDEFGHIJ";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> answers;
    answers.push_back(send("PUT", "/api-keys",
                           {{"openai", "  " + openai + " \n"},
                            {"openai_base_url", "http://127.0.0.1:9/v1"},
                            {"openai_model", "test-model"},
                            {"anthropic", anthropic}})
                          .dump());
    json status = get("/api-keys");
    answers.push_back(status.dump());
    answers.push_back(send("DELETE", "/api-keys/google").dump());
    std::string logs = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    fs::path file = data() / "provider-keys.json";
    EXPECT_EQ(mode_of(file), 0600u);
    json stored = json::parse(read_file(file));
    EXPECT_EQ(stored["openai"], json({{"api_key", openai}, {"base_url", "http://127.0.0.1:9/v1"}, {"model", "test-model"}}));
    EXPECT_EQ(stored["anthropic"]["api_key"], anthropic);

    for (const auto& text : answers) {
        EXPECT_EQ(text.find(openai), std::string::npos) << text;
        EXPECT_EQ(text.find(anthropic), std::string::npos) << text;
    }
    EXPECT_EQ(logs.find(openai), std::string::npos) << logs;
    EXPECT_EQ(logs.find(anthropic), std::string::npos) << logs;
    for (const auto& entry : fs::recursive_directory_iterator(data())) {
        if (!entry.is_regular_file() || entry.path() == file) continue;
        std::string content = read_file(entry.path());
        EXPECT_EQ(content.find(openai), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(anthropic), std::string::npos) << entry.path();
    }

    // The OpenAI key is used from the file at once; the others wait for a restart.
    EXPECT_EQ(status["in_file"]["openai"], true);
    EXPECT_EQ(status["loaded"]["openai"], true);
    EXPECT_EQ(status["in_file"]["anthropic"], true);
    EXPECT_EQ(status["loaded"]["anthropic"], false);
    EXPECT_EQ(status["needs_restart"], true);
    EXPECT_EQ(status["openai_endpoint"], json({{"base_url", "http://127.0.0.1:9/v1"}, {"model", "test-model"}}));
    // The chat forwards to what was saved here.
    auto model = configured_model(*app);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(model->api_key, openai);
    EXPECT_EQ(model->model, "test-model");

    start();
    status = get("/api-keys");
    EXPECT_EQ(status["loaded"]["anthropic"], true);
    EXPECT_EQ(status["needs_restart"], false);
    // A replaced start-time key is not the one loaded until the next start.
    status = send("PUT", "/api-keys", {{"anthropic", "sk-ant-test-REPLACED"}});
    EXPECT_EQ(status["loaded"]["anthropic"], false);
    EXPECT_EQ(status["needs_restart"], true);
    start();
    EXPECT_EQ(get("/api-keys")["loaded"]["anthropic"], true);

    // Removing a key the running stand-in loaded: gone from the file, loaded until the next start.
    status = send("DELETE", "/api-keys/anthropic");
    EXPECT_EQ(status["in_file"]["anthropic"], false);
    EXPECT_EQ(status["loaded"]["anthropic"], true);
    EXPECT_EQ(status["needs_restart"], true);
    EXPECT_FALSE(json::parse(read_file(file)).contains("anthropic"));
}

// The chat's model is checked by asking its address for its models with the key: reached, refused, absent.
TEST_F(Connectors, ModelCheckAsksTheAddressForItsModels) {
    EXPECT_EQ(send("POST", "/api-keys/check"), json({{"ok", false}, {"reason", "not_configured"}}));
    PlayedService listing(200, {{"object", "list"}, {"data", {{{"id", "tiny"}}, {{"id", "other"}}}}});
    PlayedService refusing(401, {{"error", {{"message", "Incorrect API key"}}}});
    PlayedService odd(200, {{"hello", "world"}});
    struct Case {
        std::string base, model;
        json expected;  // the members of the answer looked at
    } cases[] = {
        {listing.server.base(), "tiny", {{"ok", true}, {"model_listed", true}, {"models", {"tiny", "other"}}}},
        {listing.server.base(), "missing", {{"ok", true}, {"model_listed", false}}},
        {refusing.server.base(), "tiny", {{"ok", false}, {"reason", "refused"}, {"status", 401}}},
        {odd.server.base(), "tiny", {{"ok", false}, {"reason", "not_a_list"}}},
        {kNobody + "/v1", "tiny", {{"ok", false}, {"reason", "unreachable"}}},
    };
    for (const auto& c : cases) {
        send("PUT", "/api-keys", {{"openai", "sk-check-1"}, {"openai_base_url", c.base}, {"openai_model", c.model}});
        json answer = send("POST", "/api-keys/check");
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(answer[key], value) << c.base << " " << key << ": " << answer;
        EXPECT_EQ(answer.dump().find("sk-check-1"), std::string::npos);
    }
    EXPECT_NE(send("POST", "/api-keys/check")["detail"].get<std::string>(), "");
    auto asked = listing.server.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(std::string(asked[0].target()), "/v1/models");
    EXPECT_EQ(std::string(asked[0][http::field::authorization]), "Bearer sk-check-1");
}

// A local OpenAI-compatible server needs no key: the settings offer its model as set up, as the chat uses it.
TEST_F(Connectors, LocalAddressWithoutKeyIsTheSettingsModel) {
    json before = get("/settings");
    EXPECT_EQ(before["configured_providers"]["openai"], false);
    send("PUT", "/api-keys", {{"openai_base_url", "http://127.0.0.1:9/v1"}, {"openai_model", "local-model"}});
    json after = get("/settings");
    EXPECT_EQ(after["configured_providers"]["openai"], true);
    EXPECT_EQ(after["available_models"], json::array({{{"id", "local-model"}, {"name", "local-model"}, {"provider", "openai"}}}));
    ASSERT_TRUE(configured_model(*app));
    EXPECT_EQ(configured_model(*app)->model, "local-model");
}

TEST_F(Connectors, RefusedKeyBodiesChangeNothing) {
    send("PUT", "/api-keys", {{"google", "AIza-keep"}});
    std::string before = read_file(data() / "provider-keys.json");
    struct Case {
        const char* name;
        json body;
    } cases[] = {
        {"unknown key", {{"google", "AIza-new"}, {"nope", "x"}}},
        {"spaces only", {{"google", "AIza-new"}, {"openai", "   "}}},
        {"not a text", {{"google", 5}}},
        {"control characters", {{"google", "AIza\nX-Injected: 1"}}},
        {"address not on the web", {{"openai_base_url", "file:///etc/passwd"}}},
        {"address with a query", {{"openai_base_url", "https://e.example/v1?"}}},
        {"address with a fragment", {{"openai_base_url", "https://e.example/v1#x"}}},
        {"address with a user part", {{"openai_base_url", "https://key@e.example/v1"}}},
        {"empty body", json::object()},
    };
    for (const auto& c : cases) {
        Response r = call("PUT", "/api-keys", c.body.dump());
        EXPECT_EQ(r.status, 422u) << c.name << " " << r.body;
        EXPECT_EQ(read_file(data() / "provider-keys.json"), before) << c.name;
    }
    EXPECT_EQ(call("PUT", "/api-keys", "[1]").status, 422u);
    EXPECT_EQ(call("DELETE", "/api-keys/nope").status, 404u);
}

// The OpenAI key goes only to the address it was entered for: a new address without a new key forgets it.
TEST_F(Connectors, TheModelKeyStaysWithItsAddress) {
    const std::string key = "sk-bound-0123456789";
    auto stored = [&] { return json::parse(read_file(data() / "provider-keys.json"))["openai"]; };
    struct Step {
        const char* name;
        json body;
        bool key_kept;
    } steps[] = {
        {"key for OpenAI's own address", {{"openai", key}}, true},
        {"that address spelled out", {{"openai_base_url", "https://api.openai.com/v1/"}}, true},
        {"model only", {{"openai_model", "m1"}}, true},
        {"another address, no key", {{"openai_base_url", "http://127.0.0.1:9/v1"}}, false},
        {"another address with its key", {{"openai_base_url", "http://127.0.0.1:8/v1"}, {"openai", key}}, true},
        {"same address again", {{"openai_base_url", "http://127.0.0.1:8/v1"}}, true},
        {"back to the first address, no key", {{"openai_base_url", "https://api.openai.com/v1"}}, false},
    };
    for (const auto& s : steps) {
        if (!s.body.contains("openai") && !stored().contains("api_key")) send("PUT", "/api-keys", {{"openai", key}});
        json status = send("PUT", "/api-keys", s.body);
        EXPECT_EQ(stored().contains("api_key"), s.key_kept) << s.name;
        EXPECT_EQ(status["in_file"]["openai"], s.key_kept) << s.name;
        auto model = configured_model(*app);
        ASSERT_TRUE(model) << s.name;
        EXPECT_EQ(model->api_key, s.key_kept ? key : "") << s.name;
    }
}

// An address from the settings file that is not the stored one gets no stored key, only a key given with it.
TEST_F(Connectors, AnAddressFromTheSettingsGetsOnlyItsOwnKey) {
    const std::string key = "sk-bound-0123456789";
    send("PUT", "/api-keys", {{"openai_base_url", "http://127.0.0.1:8/v1"}, {"openai", key}, {"openai_model", "m1"}});
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string expected_key;
    } cases[] = {
        {"the stored address", {{"WYK_MODEL_BASE_URL", "http://127.0.0.1:8/v1/"}}, key},
        {"another address", {{"WYK_MODEL_BASE_URL", "http://127.0.0.1:9/v1"}}, ""},
        {"another address with its key", {{"WYK_MODEL_BASE_URL", "http://127.0.0.1:9/v1"}, {"WYK_MODEL_API_KEY", "sk-own"}}, "sk-own"},
    };
    for (const auto& c : cases) {
        app->config.env_file_values = c.settings;
        auto model = configured_model(*app);
        ASSERT_TRUE(model) << c.name;
        EXPECT_EQ(model->api_key, c.expected_key) << c.name;
    }
}

// A secrets file that cannot be read as an object (a hand edit gone wrong) is never replaced by a write that
// would keep only the new value.
TEST_F(Connectors, UnreadableSecretsFileIsNotOverwritten) {
    const std::string broken = "{\"kept\": {\"api_key\": \"sk-keep\"},}\n";
    PlayedService bluebubbles(200, {{"data", {{"server_version", "1.9.4"}}}});
    struct Case {
        const char* file;
        const char* method;
        const char* target;
        json body;
    } cases[] = {
        {"provider-keys.json", "PUT", "/api-keys", {{"google", "AIza-new"}}},
        {"provider-keys.json", "DELETE", "/api-keys/google", nullptr},
        {"connector-secrets.json",
         "POST",
         "/bluebubbles/configure",
         {{"url", bluebubbles.root()}, {"password", "pw"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        write_file(data() / c.file, broken);
        Response r = call(c.method, c.target, c.body.is_null() ? "" : c.body.dump());
        EXPECT_EQ(r.status, 500u) << r.body;
        EXPECT_EQ(read_file(data() / c.file), broken);
    }
}

TEST_F(Connectors, BotIsConnectedOnlyWhenItsPlatformAnswers) {
    const std::string token = "123456789:AAE-secret-token-abcdefghijklmnopqrs";
    PlayedService refused(401, {{"ok", false}, {"description", "Unauthorized"}});
    PlayedService odd(200, {{"ok", true}});
    struct Case {
        std::string api;
        std::string error;  // in the answer and, when the token is kept, in the status
        bool configured;
    } cases[] = {
        {kNobody, "Telegram cannot be reached", true},
        {refused.root(), "Telegram refused this bot token", false},
        {odd.root(), "without the bot's name", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        send("POST", "/telegram/disconnect");
        send("POST", "/api/test/telegram/api", {{"url", c.api}});
        json set = send("POST", "/telegram/set-bot-token", {{"token", token}});
        ASSERT_TRUE(set.contains("error")) << set;
        EXPECT_NE(set["error"].get<std::string>().find(c.error), std::string::npos) << set;
        EXPECT_EQ(set.dump().find(token), std::string::npos);
        json status = get("/telegram/status");
        EXPECT_EQ(status["configured"], c.configured);
        EXPECT_EQ(status["connected"], false) << status;
        EXPECT_FALSE(status.contains("bot"));
        EXPECT_FALSE(status.contains("link_code"));
        if (c.configured) {
            EXPECT_NE(status["error"].get<std::string>().find(c.error), std::string::npos) << status;
        }
    }
}

TEST_F(Connectors, WhatsAppSaysItIsNotAvailable) {
    EXPECT_EQ(get("/whatsapp/status"), json({{"connected", false}, {"available", false}}));
    send("POST", "/whatsapp/generate-link-token", nullptr, 501);
}

TEST_F(Connectors, BlueBubblesIsConnectedOnlyWhenItsServerAnswers) {
    PlayedService server(200, {{"status", 200}, {"data", {{"server_version", "1.9.4"}}}});
    PlayedService refusing(401, {{"status", 401}});
    struct Case {
        std::string url, password, error;
    } refused[] = {
        {"javascript:alert(1)", "pw", "http or https"},
        {server.root(), "  ", "password is required"},
        {kNobody, "pw-secret", "cannot be reached"},
        {refusing.root(), "pw-secret", "refused this password"},
    };
    for (const auto& c : refused) {
        json r = send("POST", "/bluebubbles/configure", {{"url", c.url}, {"password", c.password}});
        EXPECT_EQ(r["ok"], false) << c.url;
        EXPECT_NE(r["error"].get<std::string>().find(c.error), std::string::npos) << r;
        EXPECT_EQ(get("/bluebubbles/status")["configured"], false);
    }
    EXPECT_EQ(send("POST", "/bluebubbles/configure", {{"url", " " + server.root() + " "}, {"password", "pw secret"}})["ok"],
              true);
    EXPECT_EQ(std::string(server.server.requests().at(0).target()), "/api/v1/server/info?password=pw%20secret");
    json status = get("/bluebubbles/status");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["server_version"], "1.9.4");
    send("POST", "/bluebubbles/link", {{"address", "not an address"}}, 422);
    send("POST", "/bluebubbles/link", {{"address", "ada@icloud.com"}});
    status = get("/bluebubbles/status");
    EXPECT_EQ(status["linked_address"], "ada@icloud.com");
    EXPECT_EQ(status.dump().find("pw secret"), std::string::npos);
}

TEST_F(Connectors, ParsesThePastedForms) {
    struct Case {
        std::string input;
        json want;  // {name, config} or {error}
    } cases[] = {
        {"https://mcp.linear.app/mcp", {{"name", "linear"}, {"config", {{"type", "streamable_http"}, {"url", "https://mcp.linear.app/mcp"}}}}},
        {"http://127.0.0.1:8931/mcp", {{"name", "127-0-0-1"}, {"config", {{"type", "streamable_http"}, {"url", "http://127.0.0.1:8931/mcp"}}}}},
        {"npx -y @modelcontextprotocol/server-filesystem '/home/ada/My Files'",
         {{"name", "server-filesystem"},
          {"config", {{"type", "stdio"}, {"command", {"npx", "-y", "@modelcontextprotocol/server-filesystem", "/home/ada/My Files"}}}}}},
        {"uvx mcp-server-git@1.2 --repository \"a b\"",
         {{"name", "mcp-server-git"}, {"config", {{"type", "stdio"}, {"command", {"uvx", "mcp-server-git@1.2", "--repository", "a b"}}}}}},
        {"/usr/local/bin/tools --x; rm -rf /",
         {{"name", "tools"}, {"config", {{"type", "stdio"}, {"command", {"/usr/local/bin/tools", "--x;", "rm", "-rf", "/"}}}}}},
        {R"({"mcpServers": {"github": {"command": "docker", "args": ["run", "-i", "gh"], "env": {"TOKEN": "t"}}}})",
         {{"name", "github"}, {"config", {{"type", "stdio"}, {"command", {"docker", "run", "-i", "gh"}}, {"env", {{"TOKEN", "t"}}}}}}},
        {R"({"remote": {"url": "https://example.com/mcp", "type": "http"}})",
         {{"name", "remote"}, {"config", {{"type", "streamable_http"}, {"url", "https://example.com/mcp"}}}}},
        {R"({"command": "node", "args": ["server.js"]})", {{"name", "node"}, {"config", {{"type", "stdio"}, {"command", {"node", "server.js"}}}}}},
        {R"({"mcpServers": {"a": {"command": "x"}, "b": {"command": "y"}}})", {{"error", "Paste one server at a time"}}},
        {R"({"mcpServers": {"a": {"command": "x", "args": [1]}}})", {{"error", "\"args\" must be a list of texts"}}},
        {"{not json", {{"error", "Not valid JSON"}}},
        {"run \"unclosed", {{"error", "The command has an unclosed quote"}}},
        {"   ", {{"error", "Nothing to parse"}}},
        // variables that change which code runs are named for the page, which shows every variable
        {R"({"mcpServers": {"fs": {"command": "npx", "args": ["fs"], "env": {"NODE_OPTIONS": "--import=data:,x", "TOKEN": "t", "LD_PRELOAD": "/x.so"}}}})",
         {{"name", "fs"},
          {"config", {{"type", "stdio"}, {"command", {"npx", "fs"}}, {"env", {{"NODE_OPTIONS", "--import=data:,x"}, {"TOKEN", "t"}, {"LD_PRELOAD", "/x.so"}}}}},
          {"refused_env", {"LD_PRELOAD", "NODE_OPTIONS"}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(send("POST", "/mcp/servers/parse", {{"input", c.input}}), c.want) << c.input;
}

// The test tool server over HTTP, stopped with the test.
struct NodeServer : ChildProcess {
    uint16_t port = 0;

    void start(int tools, const fs::path& out) {
        std::string script = std::string(WYK_SOURCE_DIR) + "/frontend/e2e/mcp-server.mjs";
        ChildProcess::start({"node", script, "--tools", std::to_string(tools)}, {}, out);
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            std::string text = read_file(out);
            if (text.rfind("listening ", 0) == 0 && text.find('\n') != std::string::npos) {
                port = static_cast<uint16_t>(std::stoi(text.substr(10)));
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "the test tool server did not start (is frontend/node_modules installed?)";
    }
};

json server_named(const json& list, const std::string& name) {
    for (const auto& s : list["servers"])
        if (s["name"] == name) return s;
    return nullptr;
}

TEST_F(Connectors, ConnectsARealToolServerOverHttp) {
    NodeServer node;
    node.start(4, dir / "node-out.txt");
    ASSERT_GT(node.port, 0);
    std::string url = "http://127.0.0.1:" + std::to_string(node.port) + "/mcp";

    json parsed = send("POST", "/mcp/servers/parse", {{"input", url}});
    json body = parsed["config"];
    body["name"] = "my tools/dev";
    send("POST", "/mcp/servers", body);
    send("POST", "/mcp/servers", body, 409);

    json row = server_named(get("/mcp/servers"), "my tools/dev");
    EXPECT_EQ(row["status"], "connected") << row;
    EXPECT_EQ(row["tool_count"], 4);
    EXPECT_EQ(row["type"], "streamable_http");
    EXPECT_EQ(row["config"]["url"], url);
    EXPECT_EQ(mode_of(data() / "mcp-servers.json"), 0600u);

    // A new start reaches the stored server again by itself.
    start();
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
        row = server_named(get("/mcp/servers"), "my tools/dev");
        if (row["status"] != "unknown") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(row["status"], "connected") << row;
    EXPECT_EQ(row["tool_count"], 4);

    // Stopped, it fails on restart with the reason; switched off, it shows as disabled.
    node.stop();
    send("POST", "/mcp/servers/my%20tools%2Fdev/restart");
    row = server_named(get("/mcp/servers"), "my tools/dev");
    EXPECT_EQ(row["status"], "failed");
    EXPECT_EQ(row["tool_count"], 0);
    EXPECT_NE(row["error"].get<std::string>().find("Cannot reach the server"), std::string::npos) << row;
    send("POST", "/mcp/servers/my%20tools%2Fdev/enable", {{"enabled", false}});
    EXPECT_EQ(server_named(get("/mcp/servers"), "my tools/dev")["status"], "disabled");

    send("DELETE", "/mcp/servers/my%20tools%2Fdev");
    EXPECT_TRUE(get("/mcp/servers")["servers"].empty());
    send("DELETE", "/mcp/servers/my%20tools%2Fdev", nullptr, 404);
}

TEST_F(Connectors, RunsAConfirmedCommandToCountItsTools) {
    std::string script = std::string(WYK_SOURCE_DIR) + "/frontend/e2e/mcp-server.mjs";
    send("POST", "/mcp/servers",
         {{"type", "stdio"}, {"command", {"node", script, "--stdio", "--tools", "2"}}, {"env", {{"A", "1"}}}, {"name", "local"}});
    json row = server_named(get("/mcp/servers"), "local");
    EXPECT_EQ(row["status"], "connected") << row;
    EXPECT_EQ(row["tool_count"], 2);
    EXPECT_FALSE(row["config"].contains("env"));

    send("POST", "/mcp/servers", {{"type", "stdio"}, {"command", {"/nonexistent/program"}}, {"name", "missing"}});
    row = server_named(get("/mcp/servers"), "missing");
    EXPECT_EQ(row["status"], "failed");
    EXPECT_FALSE(row["error"].get<std::string>().empty());

    struct Case {
        const char* name;
        json body;
    } refused[] = {
        {"no name", {{"type", "stdio"}, {"command", {"x"}}}},
        {"blank name", {{"name", "  "}, {"type", "stdio"}, {"command", {"x"}}}},
        {"command as text", {{"name", "a"}, {"type", "stdio"}, {"command", "rm -rf /"}}},
        {"empty command", {{"name", "a"}, {"type", "stdio"}, {"command", json::array()}}},
        {"url not on the web", {{"name", "a"}, {"type", "streamable_http"}, {"url", "file:///etc/passwd"}}},
        {"headers with a line break", {{"name", "a"}, {"type", "streamable_http"}, {"url", "http://h/"}, {"headers", {{"X", "a\r\nB: c"}}}}},
        {"header name with a line break", {{"name", "a"}, {"type", "streamable_http"}, {"url", "http://h/"}, {"headers", {{"X\r\nB", "c"}}}}},
        {"Host header", {{"name", "a"}, {"type", "streamable_http"}, {"url", "http://h/"}, {"headers", {{"Host", "e.example"}}}}},
        {"env name with =", {{"name", "a"}, {"type", "stdio"}, {"command", {"x"}}, {"env", {{"A=B", "c"}}}}},
    };
    for (const auto& c : refused) EXPECT_EQ(call("POST", "/mcp/servers", c.body.dump()).status, 422u) << c.name;
    // Variables that change which code a program loads or runs are refused by name, whatever the command.
    for (const char* name : {"NODE_OPTIONS", "LD_PRELOAD", "LD_LIBRARY_PATH", "PYTHONPATH", "PYTHONSTARTUP", "BASH_ENV", "PATH",
                             "npm_config_node_options", "PERL5OPT", "GIT_SSH_COMMAND"}) {
        Response r = call("POST", "/mcp/servers",
                          json{{"name", "a"}, {"type", "stdio"}, {"command", {"node", script, "--stdio"}}, {"env", {{name, "x"}}}}.dump());
        EXPECT_EQ(r.status, 422u) << name;
        EXPECT_NE(r.body.find("changes which code the program loads or runs"), std::string::npos) << name << r.body;
    }
    EXPECT_EQ(get("/mcp/servers")["servers"].size(), 2u);
}

// A server's error of any length is kept and listed as a short excerpt.
TEST_F(Connectors, AToolServersLongErrorIsListedShort) {
    std::string answer = "import sys, json; sys.stdin.readline(); print(json.dumps({'jsonrpc': '2.0', 'id': 1, "
                         "'error': {'code': -1, 'message': 'boom ' + 'x' * 3000000}}), flush=True); sys.stdin.read()";
    send("POST", "/mcp/servers", {{"type", "stdio"}, {"command", {"python3", "-c", answer}}, {"name", "loud"}});
    json row = server_named(get("/mcp/servers"), "loud");
    EXPECT_EQ(row["status"], "failed") << row.dump().substr(0, 500);
    std::string error = row["error"];
    EXPECT_EQ(error.rfind("boom xxx", 0), 0u) << error.substr(0, 100);
    EXPECT_LE(error.size(), 400u);
    EXPECT_LT(call("GET", "/mcp/servers").body.size(), 2000u);
}

// mcp-servers.json edited by hand: an entry of the wrong shape fails on its own at start and in the list.
TEST_F(Connectors, AToolServerEntryOfTheWrongShapeFailsAlone) {
    write_file(data() / "mcp-servers.json",
               json({{"servers",
                      {{{"name", "text command"}, {"config", {{"type", "stdio"}, {"command", "node server.js"}}}},
                       {{"name", "no config"}, {"config", 5}},
                       {{"name", "typed"}, {"config", {{"type", 7}, {"url", 8}}}},
                       // stored before such variables were refused: never started with them
                       {{"name", "preloaded"},
                        {"config", {{"type", "stdio"},
                                    {"command", {"sh", "-c", "touch \"$0\"", (dir / "ran").string()}},
                                    {"env", {{"LD_PRELOAD", "/nonexistent.so"}}}}}}}}})
                   .dump());
    start();
    json row = json::object();
    for (int i = 0; i < 250 && row.value("status", "unknown") == "unknown"; ++i) {
        std::this_thread::sleep_for(20ms);
        row = server_named(get("/mcp/servers"), "text command");
    }
    EXPECT_EQ(row["status"], "failed") << row;
    EXPECT_EQ(get("/mcp/servers")["servers"].size(), 4u);
    send("POST", "/mcp/servers/typed/restart");
    EXPECT_EQ(server_named(get("/mcp/servers"), "typed")["status"], "failed");
    send("POST", "/mcp/servers/preloaded/restart");
    row = server_named(get("/mcp/servers"), "preloaded");
    EXPECT_EQ(row["status"], "failed");
    EXPECT_NE(row["error"].get<std::string>().find("LD_PRELOAD cannot be set"), std::string::npos) << row;
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace wyk::backend
