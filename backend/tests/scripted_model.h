#pragma once
// A scripted OpenAI-compatible model for the agent's tests: a table of scenarios, each picked by a word of the
// conversation's last user message and replayed one reply per request of that turn (the reply's position is
// the number of assistant messages after that user message, so a turn's tool rounds walk the scenario and a
// scenario's last reply repeats). A reply streams its text, then its tool calls with their arguments in
// pieces, as a model does; it may hold before it ends.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace wyk::backend::harness {

struct ScriptedCall {
    std::string name;
    std::string arguments;  // the raw JSON text (may be broken on purpose)
};

struct ScriptedReply {
    std::string text;
    std::vector<ScriptedCall> calls;
    std::string reasoning;
    std::chrono::milliseconds hold{0};  // waits this long before the end (the turn may stop meanwhile)
    bool whole_calls = false;  // each call in one piece with its id and no "index", as some local servers send

    static ScriptedReply say(std::string text) { return {std::move(text), {}, {}, {}}; }
    static ScriptedReply call(std::string name, const json& args, std::string text = "") {
        return {std::move(text), {{std::move(name), args.dump()}}, {}, {}};
    }
};

class ScriptedModel {
public:
    // `scenarios`: the word the user message holds → the replies of its turn. A message that holds none of the
    // words is answered "Noted.".
    explicit ScriptedModel(std::map<std::string, std::vector<ScriptedReply>> scenarios);

    std::string base() const { return server_.base(); }
    // The request bodies so far (the last one last).
    std::vector<json> bodies() { return server_.bodies(); }
    // The "tool" messages of the last request, in order.
    std::vector<json> tool_messages();

    // The streamed form of one reply (for tests that write their own server).
    static std::vector<std::string> pieces(const ScriptedReply& reply);

private:
    ScriptedReply pick(const json& body) const;
    std::map<std::string, std::vector<ScriptedReply>> scenarios_;
    ModelServer server_;
};

}  // namespace wyk::backend::harness
