#pragma once
// The agent's tool loop: the model is offered the tools through the OpenAI-compatible function-calling fields,
// each call it streams is collected, announced to the page, approved when it must be, run, and its result goes
// back to the model as a "tool" message, until the model answers without a call, the turn is stopped or the
// step limit is reached (then the answer says it stopped). Every call and result goes out as UI message stream
// chunks (tool-input-start, tool-input-available with `pendingApprovalId` while an approval is awaited,
// tool-output-available {result} or tool-output-error), which the turn both streams and stores.
#include <chrono>
#include <optional>
#include <string>

#include "core/app.h"
#include "services/agent/tool.h"
#include "services/chat_model.h"

namespace wyk::backend::agent {

// Model requests one answer may make before it stops.
inline constexpr int kMaxSteps = 100;

// What the loop needs of the turn it runs in.
class TurnIO {
public:
    virtual ~TurnIO() = default;
    // One UI message stream chunk: to the page, and into the stored answer.
    virtual void emit(const nlohmann::json& chunk) = 0;
    // Stop, a newer turn of the conversation, the conversation deleted, every client gone.
    virtual bool should_stop() = 0;
    virtual void expect(const std::string& id, AnswerKind kind) = 0;
    virtual std::optional<nlohmann::json> wait_answer(const std::string& id, std::chrono::milliseconds limit) = 0;
};

struct AgentRequest {
    std::string workspace;
    std::string conversation_id;
    std::string reasoning_effort;
    ModelEndpoint model;
    nlohmann::json messages;  // the model's messages: instructions, the conversation so far, the new message
};

// Runs the loop. Answers the error to show, or "" when the model answered, the turn was stopped or the step
// limit was reached. `text_chunks` tells whether any text was streamed (an answer that is only tool rows is one).
std::string run_agent(App& app, const AgentRequest& request, TurnIO& io, bool* any_text = nullptr);

}  // namespace wyk::backend::agent
