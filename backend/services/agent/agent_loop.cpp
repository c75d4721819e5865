/*
 * Drives one answer as a chain of model requests. While a request streams, its text and reasoning
 * go out through Pieces and its tool call fragments gather in Call records; run_call runs those
 * calls one after another only once the stream has ended. The message list then grows by one
 * assistant message and a tool message for each call run, and is sent whole with the next request.
 * Tools reach the turn through CallContext, which forwards to TurnIO and shares one JSON memory
 * across the steps. A result is rendered twice, bounded for the page in run_call and for the model
 * in for_model.
 */
#include "services/agent/agent_loop.h"

#include <functional>
#include <map>

#include "core/log.h"
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/agent_instructions.h"
#include "services/settings.h"

namespace wyk::backend::agent {

using namespace std::chrono_literals;

namespace {

// A call that passes this loses its whole text instead of being cut, because the start of a JSON
// text would not parse.
constexpr size_t kMaxArguments = 6 * 1024 * 1024;  // a call's JSON arguments as streamed
// Can refuse a call that is within its own limit: after a call of 5 MB, a second one of 4 MB is
// marked oversized once about 3 MB of it has arrived.
constexpr size_t kMaxStepArguments = 8 * 1024 * 1024;  // all the calls of one model answer
constexpr size_t kMaxShownText = 16 * 1024;  // a text argument as the row shows it
constexpr size_t kMaxShownInput = 256 * 1024;  // the row's arguments in all
constexpr size_t kMaxShownOutput = 256 * 1024;  // a result as the row shows it
constexpr size_t kMaxMediaOutput = 16 * 1024 * 1024;  // a result holding media markers (pictures, a clip)
// Bounds the calls of one step only, so an answer of 100 steps can still run 3200.
constexpr size_t kMaxCallsPerStep = 32;
constexpr size_t kMaxModelOutput = 100 * 1024;  // what the model reads of one result
// No answer within this time counts as a refusal, and the model gets an error as the call's
// result.
constexpr auto kApprovalWait = std::chrono::minutes(30);


struct Call {
    std::string id;  // ours, never the model's: the page answers questions by it
    std::string model_id;  // the model's, to tell its calls apart
    std::string name;
    // Fragments joined in the order they arrive; not parsed before the stream has ended.
    std::string arguments;
    // Set once tool-input-start has gone out, so that it goes out once, and so that a broken-off
    // step reports errors only on rows the page already has.
    bool announced = false;
    // Stays set once it is set: later fragments are dropped, or the tail of a long call would be
    // collected as if it were its arguments.
    bool oversized = false;
};

// Lives on run_call's stack for one tool run and holds references to the turn's io and memory, so
// a tool must not keep it after returning.
class CallContext : public ToolContext {
public:
    CallContext(App& app, const AgentRequest& req, std::string call_id, TurnIO& io, json& memory)
        : ToolContext(app, req.workspace, req.conversation_id, std::move(call_id)), io_(io), memory_(memory) {}
    bool stopped() override { return io_.should_stop(); }
    void expect(const std::string& id, AnswerKind kind) override { io_.expect(id, kind); }
    std::optional<json> wait_answer(const std::string& id, std::chrono::milliseconds limit) override {
        return io_.wait_answer(id, limit);
    }
    json& turn_memory() override { return memory_; }
    void emit(const json& chunk) override { io_.emit(chunk); }

private:
    TurnIO& io_;
    // Owned by run_agent and the same object for each call of the answer: what one tool leaves
    // here, a call in a later step finds.
    json& memory_;
};

// One model request's streamed text and reasoning, each as its own part.
class Pieces {
public:
    // The step number keeps part ids apart between requests: step 0 streams text_0 and
    // reasoning_0, step 1 text_1 and reasoning_1.
    Pieces(TurnIO& io, int step) : io_(io), suffix_(std::to_string(step)) {}
    // Text ends an open reasoning part before it starts; reasoning that arrives later does not end
    // an open text part.
    void text(const std::string& piece) {
        close_reasoning();
        if (!text_open_) io_.emit({{"type", "text-start"}, {"id", "text_" + suffix_}});
        text_open_ = any_text = true;
        io_.emit({{"type", "text-delta"}, {"id", "text_" + suffix_}, {"delta", piece}});
        // Collected for the assistant message in the history. Reasoning is only shown and never
        // sent back to the model.
        content += piece;
    }
    void reasoning(const std::string& piece) {
        if (!reasoning_open_) io_.emit({{"type", "reasoning-start"}, {"id", "reasoning_" + suffix_}});
        reasoning_open_ = true;
        io_.emit({{"type", "reasoning-delta"}, {"id", "reasoning_" + suffix_}, {"delta", piece}});
    }
    // The flags make a second call emit nothing, which matters because run_agent closes before a
    // tool row and again at the end of the stream.
    void close() {
        close_reasoning();
        if (text_open_) io_.emit({{"type", "text-end"}, {"id", "text_" + suffix_}});
        text_open_ = false;
    }
    std::string content;
    // Unlike text_open_, close() leaves this set, so it still tells after the stream whether the
    // step had text.
    bool any_text = false;

private:
    void close_reasoning() {
        if (reasoning_open_) io_.emit({{"type", "reasoning-end"}, {"id", "reasoning_" + suffix_}});
        reasoning_open_ = false;
    }
    TurnIO& io_;
    std::string suffix_;
    bool text_open_ = false, reasoning_open_ = false;
};

// Expects tool-input-start to have gone out for this id; callers announce the call first or skip
// those never announced.
void fail_call(TurnIO& io, const Call& call, const std::string& error) {
    io.emit({{"type", "tool-output-error"}, {"toolCallId", call.id}, {"errorText", error}});
}

// The arguments as the row shows and keeps them: long texts cut, and past the bound in all only their start.
json shown_input(const json& input) {
    // A std::function and not a plain lambda, because the lambda calls itself for nested arrays
    // and objects.
    std::function<json(const json&)> cut = [&](const json& v) -> json {
        if (v.is_string()) return bounded_output(v.get_ref<const std::string&>(), kMaxShownText);
        if (!v.is_structured()) return v;
        json out = v.is_array() ? json::array() : json::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (v.is_array())
                out.push_back(cut(*it));
            else
                out[it.key()] = cut(it.value());
        }
        return out;
    };
    json shown = cut(input);
    std::string text = shown.dump();
    // Cutting single texts does not bound their number: twenty texts of 16 KB each still make 320
    // KB. Past 256 KB the row gets one "arguments" text with the start of the dumped JSON in place
    // of the object.
    if (text.size() <= kMaxShownInput) return shown;
    return {{"arguments", bounded_output(text, kMaxShownInput)}};
}

// What the model reads of a result.
std::string for_model(const ToolResult& r) {
    // Tools that set no text of their own for the model have their output read instead.
    std::string text = bounded_output(r.for_model.empty() ? r.output : r.for_model, kMaxModelOutput);
    if (!r.error) return text;
    // The mark is how the model tells a failure from a result; a text that already begins with it
    // is not marked twice.
    return text.rfind("Error:", 0) == 0 ? text : "Error: " + text;
}

// Announces, approves when it must, runs and reports one call; answers what the model reads.
ToolResult run_call(App& app, const AgentRequest& req, const std::vector<Tool>& tools, Call& call, TurnIO& io,
                    json& memory) {
    // Each return below goes through here, so the row gets its closing chunk whatever the outcome.
    // The result is handed back uncut: the bounds here are the page's, and for_model applies the
    // model's.
    auto report = [&](ToolResult r) {
        // the row speaks the interface's language; the model reads the tool's own words (for_model)
        if (r.error)
            fail_call(io, call, in_interface_language(app, bounded_output(r.output, kMaxModelOutput)));
        else {
            // what the row draws is bounded: plain text cut, media past its bound left for its note
            std::string drawn = r.for_model.empty()           ? bounded_output(r.output, kMaxShownOutput)
                                : r.output.size() <= kMaxMediaOutput ? r.output
                                                                     : bounded_output(r.for_model, kMaxShownOutput);
            json output = {{"result", drawn}};
            // what the model reads of it again in a later turn, when the output holds media markers
            if (!r.for_model.empty()) output["model_result"] = bounded_output(r.for_model, kMaxModelOutput);
            io.emit({{"type", "tool-output-available"}, {"toolCallId", call.id}, {"output", output}});
        }
        return r;
    };
    // Still unannounced here is a call whose name never came in the stream; run_agent has named it
    // by now.
    if (!call.announced) {
        io.emit({{"type", "tool-input-start"}, {"toolCallId", call.id}, {"toolName", call.name}});
        call.announced = true;
    }
    std::optional<json> parsed;
    // Empty arguments stand for "{}", as a tool without parameters may get none. An oversized call
    // has had its text cleared, so without this check it would pass as a call with no arguments.
    if (!call.oversized) parsed = parse_json(call.arguments.empty() ? "{}" : call.arguments);
    // The empty object stands in for bad arguments only so that the row has something to draw; the
    // call is refused below before the tool sees it.
    json input = parsed && parsed->is_object() ? *parsed : json::object();
    const json drawn_input = shown_input(input);
    const Tool* tool = nullptr;
    for (const auto& t : tools)
        if (t.name == call.name) tool = &t;
    // Comes before the check of the arguments, so a wrong name is what the model hears about when
    // both are bad.
    if (!tool) {
        io.emit({{"type", "tool-input-available"}, {"toolCallId", call.id}, {"toolName", call.name}, {"input", drawn_input}});
        return report(ToolResult::fail("Unknown tool \"" + bounded(call.name, 100) + "\"; use one of the tools offered"));
    }
    if (call.oversized || !parsed || !parsed->is_object()) {
        io.emit({{"type", "tool-input-available"}, {"toolCallId", call.id}, {"toolName", call.name}, {"input", drawn_input}});
        return report(ToolResult::fail(call.oversized ? "The arguments are too long"
                                                      : "The arguments are not a valid JSON object: " +
                                                            bounded(call.arguments, 200)));
    }
    // Holds the command to put before the user. It stays empty when the tool has no approval hook
    // or the hook asks nothing for this input, and the tool then runs at once.
    std::optional<std::string> asks;
    try {
        if (tool->approval) asks = tool->approval(app, input);
    } catch (const ToolError& e) {
        io.emit({{"type", "tool-input-available"}, {"toolCallId", call.id}, {"toolName", call.name}, {"input", drawn_input}});
        return report(ToolResult::fail(e.what()));
    }
    json shown = drawn_input;
    std::string approval_id;
    if (asks) {
        // An id apart from the call's own, since a tool answered by the page can wait for two
        // answers: the approval under this id and the form under call.id.
        approval_id = random_hex(16);
        shown["pendingApprovalId"] = approval_id;
        // Registered before the chunk and the broadcast that reveal the id, so that a quick answer
        // finds it already expected.
        io.expect(approval_id, AnswerKind::terminal);
    }
    // Registered even while an approval is pending, because the chunk below shows the page the
    // row, and with it the call's id, at once.
    if (tool->answered_by_page) io.expect(call.id, AnswerKind::input);
    io.emit({{"type", "tool-input-available"}, {"toolCallId", call.id}, {"toolName", call.name}, {"input", shown}});
    if (asks) {
        // Carries the input uncut, unlike the row, so the approval shows exactly what would run.
        app.events.broadcast("terminal_approval_request", {{"approval_id", approval_id},
                                                           {"command", *asks},
                                                           {"args", input},
                                                           {"sequence_id", req.conversation_id}});
        auto decision = io.wait_answer(approval_id, kApprovalWait);
        // No answer, or one without "approved", counts as a refusal.
        bool approved = decision && decision->value("approved", false);
        app.events.broadcast("terminal_approval_result", {{"approval_id", approval_id}, {"approved", approved}});
        // decided (or given up): the row awaits nothing any more, on the page and in the stored answer
        io.emit({{"type", "tool-input-available"}, {"toolCallId", call.id}, {"toolName", call.name}, {"input", drawn_input}});
        if (!approved) {
            if (tool->answered_by_page) io.wait_answer(call.id, 0ms);  // nothing waits for the form any more
            // An answer that does not approve is a denial; without an answer, a stopped turn is
            // told apart from the wait running out.
            return report(ToolResult::fail(in_interface_language(
                app, decision ? "denied by the user" : io.should_stop() ? "Stopped by the user" : "No decision arrived")));
        }
    }
    CallContext ctx(app, req, call.id, io, memory);
    ToolResult result;
    // A ToolError's text goes to the model as it stands, while other exceptions are logged and
    // marked as a tool failure. Either way the model gets a result and the turn goes on.
    try {
        result = tool->run(ctx, input);
    } catch (const ToolError& e) {
        result = ToolResult::fail(e.what());
    } catch (const std::exception& e) {
        log_warn("agent tool " + tool->name + " failed: " + e.what());
        result = ToolResult::fail(in_interface_language(app, std::string("The tool failed: ") + e.what()));
    }
    // Success after a stop is reported as stopped, though what the tool did remains done; an error
    // of the tool's own is kept, as it says more.
    if (io.should_stop() && !result.error) result = ToolResult::fail(in_interface_language(app, "Stopped by the user"));
    return report(std::move(result));
}

}  // namespace

std::string run_agent(App& app, const AgentRequest& req, TurnIO& io, bool* any_text) {
    // Read once, so that each step of the answer offers the same tools as its schemas describe.
    std::vector<Tool> tools = offered_tools(app);
    json schemas = tool_schemas(tools);
    // A working copy that gains the calls and results of each step. The caller does not get it
    // back; it sees them only as emitted chunks.
    json messages = req.messages;
    json memory = json::object();
    bool spoke = false;
    for (int step = 0; step < kMaxSteps; ++step) {
        Pieces pieces(io, step);
        // the calls in the order they came; a call's pieces carry its index, but some servers send each call
        // whole under one index (or none): a new id there starts the next call
        std::vector<Call> calls;
        std::map<size_t, size_t> at_index;
        size_t step_arguments = 0;
        ModelSink sink;
        sink.text = [&](const std::string& piece) { pieces.text(piece); };
        sink.reasoning = [&](const std::string& piece) { pieces.reasoning(piece); };
        sink.tool_call = [&](size_t index, const std::string& model_id, const std::string& name, const std::string& arguments) {
            auto slot = at_index.find(index);
            // Example: index 0 brings id "a", then index 0 brings id "b". The second id starts
            // calls[1] and moves index 0 to it, so later fragments of index 0 without an id join
            // "b".
            bool next = slot == at_index.end() ||
                        (!model_id.empty() && !calls[slot->second].model_id.empty() && model_id != calls[slot->second].model_id);
            if (next) {
                // A 33rd call is not recorded, so it gets no row and does not appear in the
                // history either.
                if (calls.size() >= kMaxCallsPerStep) return;
                calls.push_back(Call{"call_" + random_hex(8), bounded(model_id, 200)});
                slot = at_index.insert_or_assign(index, calls.size() - 1).first;
            }
            Call& call = calls[slot->second];
            // The id may come later than the first fragment. Id and name are each taken once, so a
            // server that repeats them with each fragment does no harm.
            if (call.model_id.empty()) call.model_id = bounded(model_id, 200);
            if (!name.empty() && call.name.empty()) call.name = bounded(name, 200);
            if (call.oversized || call.arguments.size() + arguments.size() > kMaxArguments ||
                step_arguments + arguments.size() > kMaxStepArguments) {
                call.oversized = true;
                call.arguments.clear();
            } else {
                call.arguments += arguments;
                // Counts the bytes taken in, including those of a call that is cleared later.
                step_arguments += arguments.size();
            }
            // the row shows as soon as the call's name is known, while its arguments still stream
            if (!call.announced && !call.name.empty()) {
                // Ends the open text first, so that the row stands after it and later text opens
                // again below the row.
                pieces.close();
                io.emit({{"type", "tool-input-start"}, {"toolCallId", call.id}, {"toolName", call.name}});
                call.announced = true;
            }
        };
        // The sink fills pieces and calls while this runs. A non-empty error means the answer did
        // not come through whole.
        std::string error = stream_completion(req.model, messages, req.reasoning_effort, sink,
                                              [&] { return io.should_stop(); }, schemas);
        pieces.close();
        spoke = spoke || pieces.any_text;
        // Written before the returns below, so the caller also learns of text that was streamed
        // before a stop or an error.
        if (any_text) *any_text = spoke;
        // No call of a broken-off answer is run, since its arguments may be incomplete. Calls
        // without a row need no error.
        if (io.should_stop() || !error.empty()) {
            for (auto& call : calls)
                if (call.announced)
                    fail_call(io, call,
                              in_interface_language(
                                  app, io.should_stop() ? "Stopped by the user" : "The model's answer broke off"));
            return io.should_stop() ? "" : error;
        }
        if (calls.empty()) return "";
        // The chat API takes a null content beside tool calls, for an answer that holds no text.
        json assistant = {{"role", "assistant"}, {"content", pieces.content.empty() ? json(nullptr) : json(pieces.content)}};
        json tool_calls = json::array();
        for (auto& call : calls) {
            if (call.name.empty()) call.name = "unnamed";
            // Arguments that are no JSON object enter the history as "{}", so the next request
            // stays well formed; run_call still reads the raw text and tells the model what was
            // wrong.
            auto args = parse_json(call.arguments.empty() ? "{}" : call.arguments);
            // Our id goes into both the assistant message and the tool message, so the two match
            // even when the server sent no id.
            tool_calls.push_back({{"id", call.id},
                                  {"type", "function"},
                                  {"function", {{"name", call.name},
                                                {"arguments", args && args->is_object() && !call.oversized ? call.arguments : "{}"}}}});
        }
        assistant["tool_calls"] = tool_calls;
        messages.push_back(assistant);
        for (auto& call : calls) {
            // Goes on through the remaining calls instead of leaving the loop, so that none of
            // their rows stays open.
            if (io.should_stop()) {
                if (!call.announced) io.emit({{"type", "tool-input-start"}, {"toolCallId", call.id}, {"toolName", call.name}});
                fail_call(io, call, in_interface_language(app, "Stopped by the user"));
                continue;
            }
            ToolResult r = run_call(app, req, tools, call, io, memory);
            // Failed calls get their message too: the API expects an answer to each tool call of
            // the assistant message before it.
            messages.push_back({{"role", "tool"}, {"tool_call_id", call.id}, {"content", for_model(r)}});
        }
        if (io.should_stop()) return "";
    }
    std::string text = in_interface_language(app, "I stopped here: this answer reached its limit of " +
                                                      std::to_string(kMaxSteps) +
                                                      " steps. Ask me to go on if you want me to continue.");
    // A part of its own, whose id cannot meet the numbered ones of the steps.
    io.emit({{"type", "text-start"}, {"id", "text_limit"}});
    io.emit({{"type", "text-delta"}, {"id", "text_limit"}, {"delta", text}});
    io.emit({{"type", "text-end"}, {"id", "text_limit"}});
    if (any_text) *any_text = true;
    return "";
}

}  // namespace wyk::backend::agent
