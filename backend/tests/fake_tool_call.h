#pragma once
// A tool call for tests that run the agent's tools directly: the answer a form or approval gets is set by the test,
// what the tool announces is kept, and it can be stopped after a number of polls.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/agent/tool.h"

namespace wyk::backend::harness {

class FakeCall : public agent::ToolContext {
public:
    explicit FakeCall(App& app, std::string workspace = "", std::string conversation = "conv_here")
        : ToolContext(app, std::move(workspace), std::move(conversation), "call_1") {}
    bool stopped() override { return stop_after >= 0 && polls++ >= stop_after; }
    void expect(const std::string&, agent::AnswerKind) override {}
    std::optional<nlohmann::json> wait_answer(const std::string&, std::chrono::milliseconds) override { return answer; }
    nlohmann::json& turn_memory() override { return memory; }
    void emit(const nlohmann::json& chunk) override { emitted.push_back(chunk); }
    std::optional<nlohmann::json> answer;  // what a form or an approval is answered
    nlohmann::json memory = nlohmann::json::object();
    std::vector<nlohmann::json> emitted;
    int stop_after = -1;  // stopped() answers true from this poll on
    int polls = 0;
};

}  // namespace wyk::backend::harness
