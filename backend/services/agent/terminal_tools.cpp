// Terminal commands: run in the workspace folder through bash, in a process group of their own, with time and
// output limits; asked about first unless the user turned auto-execute on. A command may run in the
// background, read and stopped later by its terminal id.
#include <algorithm>
#include <map>
#include <mutex>

#include "core/roots.h"
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/process.h"
#include "services/settings.h"

namespace wyk::backend::agent {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs shell commands in the workspace folder, either waited for or left in the background. A
// foreground command lives and dies inside execute_terminal. A background one is stored in the
// app's single Terminals registry under a random id, which read_terminal and stop_terminal then
// look up for the same conversation, while end_terminals clears out a whole conversation. The
// registry's mutex must be held for every use of the map. Output is limited twice: in what the
// process object keeps, and in the tail shown to the model.
constexpr size_t kKeptOutput = 1024 * 1024;
constexpr size_t kShownOutput = 30 * 1024;
constexpr long long kDefaultTimeout = 120;
constexpr long long kMaxTimeout = 600;
constexpr size_t kMaxBackground = 8;        // of one conversation
constexpr size_t kMaxBackgroundAll = 32;    // of all of them

// The commands left running in the background, by terminal id; they end with the backend. Each belongs to the
// conversation that started it: another conversation neither reads nor stops it.
struct Terminal {
    std::string workspace, conversation_id;
    // The sole owner of the process object, so whoever moves it out of the entry must also end it.
    std::unique_ptr<GroupProcess> proc;
};
struct Terminals {
    // Guards running and the entries in it. find does not lock by itself: its callers take the
    // mutex first and hold it while they use the iterator.
    std::mutex mutex;
    std::map<std::string, Terminal> running;
    // the conversation's terminal of that id, or the end
    std::map<std::string, Terminal>::iterator find(const std::string& id, const ToolContext& ctx) {
        auto it = running.find(id);
        // A terminal of another conversation looks exactly like an unknown id, so callers need no
        // separate ownership check.
        return it != running.end() && it->second.workspace == ctx.workspace &&
                       it->second.conversation_id == ctx.conversation_id
                   ? it
                   : running.end();
    }
};

// Creates the registry on first use. The static mutex spans lookup and creation; without it, two
// first calls at once could each make a registry, and a command stored in one would not be found
// through the other.
std::shared_ptr<Terminals> terminals(App& app) {
    static std::mutex made;
    std::lock_guard lock(made);
    auto t = app.shared<Terminals>();
    if (!t) {
        t = std::make_shared<Terminals>();
        app.services.push_back(t);
        app.share(t);
    }
    return t;
}

// The end of a long output, which is where a command's outcome usually is.
std::string tail(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // With 40000 bytes and a limit of 30720, the cut starts at 9280. The loop below moves forward
    // over UTF-8 continuation bytes, so the kept text stays within the limit and starts on a whole
    // character; the note comes on top of that.
    size_t from = text.size() - max;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    return "[… " + std::to_string(from) + " earlier bytes not shown]\n" + text.substr(from);
}

std::string finished_text(GroupProcess& proc) {
    std::string out = tail(proc.output(), kShownOutput);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (proc.output_cut()) out += "\n[output past 1 MB was dropped]";
    // -1 stands for a process without an exit code. Like any other nonzero code it is shown as a
    // line of its own, but the result remains a success: a failing command is an answer for the
    // model, not a failure of the tool.
    int code = proc.exit_code().value_or(-1);
    if (code != 0) out += (out.empty() ? "" : "\n") + std::string("[exit code ") + std::to_string(code) + "]";
    return out.empty() ? "(no output)" : out;
}

fs::path command_folder(App& app) {
    auto ws = workspace_folder(app);
    std::error_code ec;
    if (!ws || !fs::is_directory(*ws, ec)) throw ToolError("The workspace folder does not exist: choose one in Settings → Access");
    return fs::canonical(*ws, ec);
}

std::vector<std::string> shell_argv(const std::string& command) {
    // The command is one argument after -c, so the shell does all the parsing of quotes, pipes and
    // variables. Without bash on the path, sh takes its place.
    return {program_on_path("bash") ? "bash" : "sh", "-c", command};
}

ToolResult execute_terminal(ToolContext& ctx, const json& args) {
    std::string command = required_text_arg(args, "command", 64 * 1024);
    long long timeout = integer_arg(args, "timeout_seconds", 1, kMaxTimeout).value_or(kDefaultTimeout);
    bool background = flag_arg(args, "background");
    fs::path folder = command_folder(ctx.app);
    std::string error;
    if (background) {
        auto set = terminals(ctx.app);
        // Held from the cleanup to the insertion, so two calls at once cannot both pass the limit
        // check and take the last place.
        std::lock_guard lock(set->mutex);
        // Finished commands give up their places before the count. erase returns the next
        // iterator, because the erased one is no longer valid.
        for (auto it = set->running.begin(); it != set->running.end();)
            it = it->second.proc->exited() ? set->running.erase(it) : std::next(it);
        size_t own = std::count_if(set->running.begin(), set->running.end(), [&](const auto& t) {
            return t.second.workspace == ctx.workspace && t.second.conversation_id == ctx.conversation_id;
        });
        // Both limits apply: 8 for this conversation and 32 over all of them.
        if (own >= kMaxBackground || set->running.size() >= kMaxBackgroundAll)
            return ToolResult::fail("Already " + std::to_string(own) + " commands run in the background; stop one first");
        auto proc = GroupProcess::start(shell_argv(command), folder, kKeptOutput, error);
        if (!proc) return ToolResult::fail(error);
        std::string id = "term_" + random_hex(8);
        // Stored only after a successful start, so a registry entry always begins with a process
        // object. The timeout plays no part for a background command.
        set->running[id] = {ctx.workspace, ctx.conversation_id, std::move(proc)};
        return ToolResult::ok("Started in the background as terminal " + id +
                              ". Read its output with read_terminal and stop it with stop_terminal.");
    }
    auto proc = GroupProcess::start(shell_argv(command), folder, kKeptOutput, error);
    if (!proc) return ToolResult::fail(error);
    // The second argument lets a stop of the turn end the wait early, so a false result means
    // either a stop or the time limit.
    bool done = proc->wait(std::chrono::seconds(timeout), [&] { return ctx.stopped(); });
    if (!done) {
        // The process is ended before its output is read. The stop is tested first, so a stopped
        // turn is not reported as a timeout.
        proc->end();
        if (ctx.stopped()) return ToolResult::fail("Stopped by the user");
        return ToolResult::fail("The command did not finish within " + std::to_string(timeout) +
                                " s and was stopped.\n" + tail(proc->output(), kShownOutput));
    }
    return ToolResult::ok(finished_text(*proc));
}

ToolResult read_terminal(ToolContext& ctx, const json& args) {
    std::string id = required_text_arg(args, "terminal_id", 64);
    auto set = terminals(ctx.app);
    std::lock_guard lock(set->mutex);
    auto it = set->find(id, ctx);
    if (it == set->running.end()) return ToolResult::fail("No terminal " + id + " in this conversation");
    // A reference into the map entry: the answer has to be complete before the entry is erased
    // below.
    GroupProcess& proc = *it->second.proc;
    std::string fresh = tail(proc.take_new(), kShownOutput);
    while (!fresh.empty() && fresh.back() == '\n') fresh.pop_back();
    if (proc.exited()) {
        std::string out = (fresh.empty() ? "(no new output)" : fresh) + "\n[finished, exit code " +
                          std::to_string(proc.exit_code().value_or(-1)) + "]";
        // The read that reports the exit code also removes the terminal, so a further read of the
        // same id answers that there is none.
        set->running.erase(it);
        return ToolResult::ok(out);
    }
    return ToolResult::ok((fresh.empty() ? "(no new output)" : fresh) + "\n[still running]");
}

ToolResult stop_terminal(ToolContext& ctx, const json& args) {
    std::string id = required_text_arg(args, "terminal_id", 64);
    auto set = terminals(ctx.app);
    // Takes the process out of the map under the lock, so that ending it below happens without the
    // lock and other conversations' terminals stay usable meanwhile.
    std::unique_ptr<GroupProcess> proc;
    {
        std::lock_guard lock(set->mutex);
        auto it = set->find(id, ctx);
        if (it == set->running.end()) return ToolResult::fail("No terminal " + id + " in this conversation");
        proc = std::move(it->second.proc);
        set->running.erase(it);
    }
    proc->end();
    // Read after the end, so output written up to then is part of the answer.
    std::string fresh = tail(proc->take_new(), kShownOutput);
    return ToolResult::ok("Stopped terminal " + id + (fresh.empty() ? "" : ". Its last output:\n" + fresh));
}

}  // namespace

// Ends the background commands of one conversation and leaves the others running. It asks for the
// registry directly rather than through terminals(), so nothing is created when no command was
// ever put in the background.
void end_terminals(App& app, const std::string& workspace, const std::string& conversation_id) {
    auto set = app.shared<Terminals>();
    if (!set) return;
    // Filled under the lock and ended after it is released, as in stop_terminal.
    std::vector<std::unique_ptr<GroupProcess>> ending;
    {
        std::lock_guard lock(set->mutex);
        for (auto it = set->running.begin(); it != set->running.end();) {
            if (it->second.workspace == workspace && it->second.conversation_id == conversation_id) {
                ending.push_back(std::move(it->second.proc));
                it = set->running.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& proc : ending) proc->end();
}

void add_terminal_tools(std::vector<Tool>& tools) {
    tools.push_back(
        {"execute_terminal",
         "Run a shell command (bash) in the workspace folder. Waits for it to finish (timeout_seconds, default 120, at "
         "most 600) unless background is true; answers its output and exit code.",
         {{"type", "object"},
          {"properties",
           {{"command", {{"type", "string"}}},
            {"timeout_seconds", {{"type", "integer"}}},
            {"background", {{"type", "boolean"}, {"description", "Keep it running; read it with read_terminal"}}}}},
          {"required", {"command"}}},
         [](App& app, const json& args) -> std::optional<std::string> {
             // No value means the command may run without asking; otherwise the returned text is
             // the command the user is asked about. The size bound is the same as in
             // execute_terminal.
             if (!terminal_needs_approval(app)) return std::nullopt;
             return text_arg(args, "command", 64 * 1024).value_or("");
         },
         execute_terminal});
    json by_id = {{"type", "object"},
                  {"properties", {{"terminal_id", {{"type", "string"}}}}},
                  {"required", {"terminal_id"}}};
    tools.push_back({"read_terminal", "Read the new output of a command running in the background.", by_id, nullptr,
                     read_terminal});
    tools.push_back({"stop_terminal", "Stop a command running in the background (and everything it started).", by_id,
                     nullptr, stop_terminal});
}

}  // namespace wyk::backend::agent
