#pragma once
// The chat against the real executable, shared by the chat tests: the stand-in started without a model of
// the environment's, requests with the token, scripted answers and the engine's completion request.
#include <map>
#include <string>

#include "harness.h"

namespace wyk::backend::harness {

// A request with the token.
inline HttpAnswer call(uint16_t port, http::verb method, const std::string& target, const std::string& body = "",
                       std::map<std::string, std::string> headers = {}) {
    headers.try_emplace("X-WYK-Token", kToken);
    return http_call(port, method, target, std::move(headers), body);
}

class ChatStandIn : public ::testing::Test {
protected:
    TempDir temp{"wyk-chat"};
    fs::path dir = temp.path;
    StandInProcess backend{dir};
    uint16_t port = 0;

    void TearDown() override {
        if (backend.pid > 0) {
            EXPECT_TRUE(backend.stop()) << "stand-in did not stop cleanly";
        }
    }

    void launch(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> vars = {
            {"WYK_MODEL_BASE_URL", ""}, {"WYK_MODEL_API_KEY", ""}, {"WYK_MODEL_NAME", ""}};
        for (auto& [k, v] : extra) vars[k] = v;
        ASSERT_TRUE(backend.launch(dir / "data", vars));
        port = backend.port;
    }

    void script(const json& s) {
        ASSERT_EQ(call(port, http::verb::post, "/api/test/chat/script", s.dump()).status, 200u);
    }

    // The engine's request body, `extra` members added to it; the Idempotency-Key header when `key` is set.
    HttpAnswer ask(const std::string& conversation, const std::string& content, const std::string& key = "",
                   json extra = json::object()) {
        json body = {{"conversation_id", conversation},
                     {"messages", {{{"role", "user"}, {"content", content}}}},
                     {"files", json::array()},
                     {"model", "m"},
                     {"image_string", json::array()},
                     {"user_timezone", "UTC"}};
        body.update(extra);
        std::map<std::string, std::string> headers;
        if (!key.empty()) headers["Idempotency-Key"] = key;
        return call(port, http::verb::post, "/chat/agent/completions/org1", body.dump(), headers);
    }

    HttpAnswer detail(const std::string& conversation) {
        return call(port, http::verb::get, "/conversations/" + conversation);
    }

    json stored(const std::string& conversation) {
        HttpAnswer a = detail(conversation);
        EXPECT_EQ(a.status, 200u) << a.body;
        return a.status == 200u ? json::parse(a.body)["messages"] : json::array();
    }
};

}  // namespace wyk::backend::harness
