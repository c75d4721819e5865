#pragma once
// One tool of the agent: its name (as the page's tool display table names it, so the row gets its label and
// icon), what the model reads of it, the JSON schema of its arguments, whether a call waits for the user's
// approval, and the work itself. See backend/README.md ("Adding a tool").
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"

namespace wyk::backend::agent {

// What a page's answer over /ws is: a decision on a command or a change ("terminal_approve"/"terminal_reject"),
// on a plan ("plan_approve"/"plan_reject"), or a question form's answer ("user_input_submit"). An answer of
// another kind than the one awaited under its id is refused.
enum class AnswerKind { terminal, plan, input };

// What a call answers. `output` is untrusted text for the model and the page (rendered, never run).
struct ToolResult {
    std::string output;
    bool error = false;  // the row shows a failed call; the model reads "Error: ..."
    std::string for_model;  // when set, what the model reads in place of `output` (which holds media markers)

    static ToolResult ok(std::string text) { return {std::move(text), false, {}}; }
    static ToolResult fail(std::string text) { return {std::move(text), true, {}}; }
};

// What a running call may use besides its arguments.
class ToolContext {
public:
    ToolContext(App& app, std::string workspace, std::string conversation_id, std::string call_id)
        : app(app), workspace(std::move(workspace)), conversation_id(std::move(conversation_id)),
          call_id(std::move(call_id)) {}
    virtual ~ToolContext() = default;

    App& app;
    const std::string workspace;        // the active workspace (conversations, memory)
    const std::string conversation_id;  // may be empty
    const std::string call_id;          // the call's id on the page (also a question's request id)

    // True once the turn was stopped (Stop, a new turn, the conversation deleted, the page gone): a tool
    // polls it and gives up.
    virtual bool stopped() = 0;
    // Registers `id` as awaited before it is announced, then waits for the page's answer over /ws; nothing
    // when the turn stops or the time runs out.
    virtual void expect(const std::string& id, AnswerKind kind) = 0;
    virtual std::optional<nlohmann::json> wait_answer(const std::string& id, std::chrono::milliseconds limit) = 0;
    // State one turn's calls share (e.g. whether its plan was approved).
    virtual nlohmann::json& turn_memory() = 0;
    // A UI message stream chunk of the answer (a data part: a learned skill's card, the canvas), streamed and kept.
    virtual void emit(const nlohmann::json&) {}
    // A message to the pages over /ws.
    void broadcast(const std::string& type, const nlohmann::json& fields) { app.events.broadcast(type, fields); }
};

struct Tool {
    std::string name;
    std::string description;
    nlohmann::json parameters;  // a JSON schema object
    // The text the approval asks about (a command, a change), or nothing when the call runs without asking.
    std::function<std::optional<std::string>(App&, const nlohmann::json& args)> approval;
    // The work. It checks its arguments itself (they come from the model), stays inside its confinement and
    // returns soon after `stopped()` turns true.
    std::function<ToolResult(ToolContext&, const nlohmann::json& args)> run;
    // The page answers the call itself, by its id (a question form): the answer is awaited before the call shows.
    bool answered_by_page = false;
};

// The built-in tools, in the order the model sees them. Each file of services/agent/ that holds tools has its
// add_*_tools, called once by builtin_tools().
const std::vector<Tool>& builtin_tools();
void add_file_tools(std::vector<Tool>& tools);
void add_terminal_tools(std::vector<Tool>& tools);
void add_knowledge_tools(std::vector<Tool>& tools);
void add_form_tools(std::vector<Tool>& tools);
void add_info_tools(std::vector<Tool>& tools);
void add_data_tools(std::vector<Tool>& tools);
void add_canvas_tools(std::vector<Tool>& tools);
void add_voice_tools(std::vector<Tool>& tools);
// The tools of the connected tool servers (services/tool_servers.h), each calling its server.
void add_server_tools(App& app, std::vector<Tool>& tools);

// Ends the background commands a conversation started (it was deleted).
void end_terminals(App& app, const std::string& workspace, const std::string& conversation_id);

// The tools the agent is offered now (what the agent card counts).
std::vector<Tool> offered_tools(App& app);
// The tools in the model's function-calling form.
nlohmann::json tool_schemas(const std::vector<Tool>& tools);

// ---- Helpers the tools share ----

// A text argument, or nothing when absent; a wrong type or an over-long text throws ToolError.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
std::optional<std::string> text_arg(const nlohmann::json& args, const char* key, size_t max = 1 << 20);
std::string required_text_arg(const nlohmann::json& args, const char* key, size_t max = 1 << 20);
std::optional<long long> integer_arg(const nlohmann::json& args, const char* key, long long min, long long max);
bool flag_arg(const nlohmann::json& args, const char* key, bool fallback = false);

// Text cut to at most `max` bytes on a character boundary, with a note of what was left out.
std::string bounded_output(const std::string& text, size_t max);

// A path the model gave, resolved inside the folders the agent may reach (the workspace, the extra allowed
// folders, the home folder with full access): relative paths start in the workspace; "..", NUL and links that
// lead out are refused (ToolError). `for_write` allows a missing last component (its folder must exist) and
// refuses anything inside a ".git" folder or a ".git" file itself.
std::filesystem::path confined_path(App& app, const std::string& given, bool for_write = false);
// The app's own files, which no file tool reaches even inside an allowed folder: the data folder (store, tokens,
// received streams), the settings file, and the desktop shell's and the stand-in's folders of the user's
// config and data homes (web profile, settings, logs). Resolved.
std::vector<std::filesystem::path> private_paths(App& app);
// Whether the resolved path is one of them or lies inside one.
bool is_private(const std::filesystem::path& resolved, const std::vector<std::filesystem::path>& private_list);
// The path as the model should read it: relative to the workspace when inside it, else absolute.
std::string shown_path(App& app, const std::filesystem::path& path);

}  // namespace wyk::backend::agent
