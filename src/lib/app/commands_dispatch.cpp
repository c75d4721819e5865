// The command dispatcher: the table's names mapped to their bodies.
#include "lib/backend_info.h"
#include "platform/command_result.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/state.h"
#include "platform/folders.h"
#include "shell.h"

#include "lib/supervisor/supervisor.h"
#include "lib/desktop/file_commands.h"
#include "lib/desktop/shortcuts.h"
#include "lib/desktop/window_commands.h"
#include "recap/capture.h"

#include <unistd.h>

#include <functional>
#include <map>
#include <thread>

extern char** environ;

namespace wyk {

const AppContext& app_context();

namespace {

using json = nlohmann::json;

// Resolved on the first call and kept for the life of the process, including an empty result.
// remember_executable_path exists to make that first call, so it has to run before anything can
// replace the binary.
const std::optional<std::filesystem::path>& startup_executable_path() {
    static const std::optional<std::filesystem::path> path = platform::executable_path();
    return path;
}
using Args = std::vector<json>;
// A body answers through `done`, at once or later (from any thread).
using Body = std::function<void(fw::AppHandle&, const Args&, std::function<void(CmdResult)> done)>;

// Adapts a function that returns its result to the Body form: `done` is called before the body
// returns, on the thread that ran it.
Body sync(std::function<CmdResult(fw::AppHandle&, const Args&)> fn) {
    return [fn](fw::AppHandle& app, const Args& a, std::function<void(CmdResult)> done) { done(fn(app, a)); };
}

// Null, numbers and other non-strings count as not given rather than as an error.
std::optional<std::string> opt_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

// Relaunches this executable once this process is gone: a small child waits for our PID to
// disappear, then execs the same binary. No command interpreter is involved.
void relaunch_after_exit() {
    // The path as it was at start: an installed update replaces the folder /proc/self/exe pointed into.
    const auto& exe = startup_executable_path();
    if (!exe) return;
    // Taken before the fork, as the waiter ends up orphaned and could not ask getppid for it.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) return;  // parent (or failure): carry on with the exit
    // A new session takes the waiter out of this process's group, so a signal sent to that group
    // does not end it.
    setsid();
    // Double fork so the waiter is not our child when we exit.
    if (fork() != 0) _exit(0);
    // Signal 0 only tests whether the process exists. At most 600 polls of 50 ms, about 30
    // seconds, are made; after that the new instance is started even if the old one is still
    // there.
    for (int i = 0; i < 600 && kill(parent, 0) == 0; ++i) usleep(50 * 1000);
    usleep(200 * 1000);
    std::string path = exe->string();
    char* argv[] = {path.data(), nullptr};
    execve(path.c_str(), argv, environ);
    // Reached only when execve fails. _exit leaves out the exit handlers and stdio buffers copied
    // from the parent, which must not run or be written twice.
    _exit(127);
}

// Maps each command name to its body. Built on the first lookup and not changed afterwards, so
// threads may read it together. Bodies index their arguments without checking the count, so the
// entry in command_table must list the arguments in the same order as the body reads them.
const std::map<std::string, Body, std::less<>>& bodies() {
    static const std::map<std::string, Body, std::less<>> table = [] {
        std::map<std::string, Body, std::less<>> b;
        b["get_app_version"] = sync([](fw::AppHandle&, const Args&) {
            return CmdResult::ok(app_context().package.version.to_string());
        });
        b["get_platform"] = sync([](fw::AppHandle&, const Args&) { return CmdResult::ok("linux"); });
        b["get_backend_url"] = sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(backend_url()); });
        b["get_backend_token"] = sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(get_backend_token()); });
        b["restart_app"] = [](fw::AppHandle& app, const Args&, std::function<void(CmdResult)>) {
            relaunch_after_exit();
            // Leave without the exit event: the backend ends with us through its process group.
            (void)app;
            // `done` is never called: the process ends here, without exit handlers or static
            // destructors, and the waiter, if one was started, sees the PID go.
            std::_Exit(0);
        };
        b["capture_screen"] = sync([](fw::AppHandle&, const Args&) {
            return CmdResult::err("screen capture is only supported on macOS");
        });
        b["set_suppress_blur_hide"] = sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(nullptr); });
        b["read_file_base64"] = [](fw::AppHandle& app, const Args& a, std::function<void(CmdResult)> done) {
            read_file_base64(a[0].get<std::string>(), [&app, done](CmdResult r) {
                // The reply goes through the app's post rather than straight from the callback,
                // whichever thread that runs on.
                app.post([done, r = std::move(r)] { done(r); });
            });
        };
        b["open_path"] = sync([](fw::AppHandle&, const Args& a) { return open_path(a[0].get<std::string>()); });
        b["reveal_path_in_finder"] =
            sync([](fw::AppHandle&, const Args& a) { return reveal_path_in_finder(a[0].get<std::string>()); });
        b["generate_file_thumbnail"] = sync([](fw::AppHandle&, const Args& a) {
            return generate_file_thumbnail(a[0].get<std::string>(), a[1].get<uint32_t>());
        });
        b["show_quick_chat"] = sync([](fw::AppHandle& app, const Args&) { return show_quick_chat(app); });
        b["hide_quick_chat"] = sync([](fw::AppHandle& app, const Args&) { return hide_quick_chat(app); });
        b["show_chat_cards"] = sync([](fw::AppHandle& app, const Args&) { return show_chat_cards(app); });
        b["hide_chat_cards"] = sync([](fw::AppHandle& app, const Args&) { return hide_chat_cards(app); });
        b["resize_chat_cards"] = sync([](fw::AppHandle& app, const Args& a) {
            return resize_chat_cards(app, a[0].get<double>(), a[1].get<double>());
        });
        b["show_meeting_card"] = sync([](fw::AppHandle& app, const Args& a) {
            MeetingCardPayload p;
            std::string reason;
            if (!meeting_card_payload_from_json(a[0], p, reason))
                return CmdResult::err("invalid args `payload` for command `show_meeting_card`: " + reason);
            return show_meeting_card(app, p);
        });
        b["hide_meeting_card"] = sync([](fw::AppHandle& app, const Args&) { return hide_meeting_card(app); });
        b["show_main_window"] =
            sync([](fw::AppHandle& app, const Args& a) { return show_main_window(app, opt_text(a[0])); });
        b["set_global_shortcut"] =
            sync([](fw::AppHandle& app, const Args& a) { return set_global_shortcut(app, a[0].get<std::string>()); });
        b["set_dictation_shortcut"] = sync(
            [](fw::AppHandle& app, const Args& a) { return set_dictation_shortcut(app, a[0].get<std::string>()); });
        b["set_docs_search_shortcut"] = sync(
            [](fw::AppHandle& app, const Args& a) { return set_docs_search_shortcut(app, a[0].get<std::string>()); });
        b["get_global_shortcut"] = sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(get_global_shortcut()); });
        b["get_dictation_shortcut"] =
            sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(get_dictation_shortcut()); });
        b["get_docs_search_shortcut"] =
            sync([](fw::AppHandle&, const Args&) { return CmdResult::ok(get_docs_search_shortcut()); });
        b["start_meeting_capture"] = [](fw::AppHandle& app, const Args& a, std::function<void(CmdResult)> done) {
            recap::StartArgs args;
            args.meeting_id = a[0].get<std::string>();
            args.language = opt_text(a[1]);
            args.mic_device_label = opt_text(a[2]);
            // Anything but a boolean leaves the default of StartArgs in place.
            if (a[3].is_boolean()) args.aec_enabled = a[3].get<bool>();
            recap::CaptureEnv env;
            env.app_data_dir = APP_DATA_DIR.get();
            // Port and token are passed as functions, so the capture can ask for the current
            // values when it needs them instead of keeping those from the start.
            env.backend_port = [] { return backend_port(); };
            env.backend_token = [] { return get_backend_token(); };
            // The function handed to the capture holds a reference to the app, so the app has to
            // outlive it.
            env.emit = [&app](const std::string& event, const recap::Json& payload) { app.emit(event, payload); };
            // The start runs off the main thread; the page is answered once the sources reported.
            recap::start_meeting_capture_async(std::move(args), std::move(env), [&app, done](CmdResult r) {
                app.post([done, r = std::move(r)] { done(r); });
            });
        };
        b["stop_meeting_capture"] = sync([](fw::AppHandle&, const Args&) { return recap::stop_meeting_capture(); });
        b["pause_meeting_capture"] = sync([](fw::AppHandle&, const Args&) { return recap::pause_meeting_capture(); });
        b["resume_meeting_capture"] = sync([](fw::AppHandle&, const Args&) { return recap::resume_meeting_capture(); });
        b["capture_status"] = sync([](fw::AppHandle&, const Args&) { return recap::capture_status(); });
        b["retry_recap_capture"] =
            sync([](fw::AppHandle&, const Args& a) { return recap::retry_recap_capture(a[0].get<std::string>()); });
        b["clear_webview_storage"] = [](fw::AppHandle& app, const Args&, std::function<void(CmdResult)> done) {
            clear_webview_storage(app, std::move(done));
        };
        b["read_backend_startup_error"] =
            sync([](fw::AppHandle& app, const Args&) { return read_backend_startup_error(app); });
        b["append_probe_history"] = sync(
            [](fw::AppHandle& app, const Args& a) { return append_probe_history(app, a[0].get<std::string>()); });
        b["export_diagnostics"] = sync([](fw::AppHandle& app, const Args&) { return export_diagnostics(app); });
        // Each command in the table must have a body, or the program stops here, on the first
        // dispatch of a known command. This is what lets dispatch_command use at() without
        // handling a missing name.
        for (auto& spec : command_table())
            if (!b.count(spec.name)) {
                write_stderr_line("[WYK] command without a body: " + std::string(spec.name));
                std::abort();
            }
        return b;
    }();
    return table;
}

void answer(const fw::Reply& reply, const CmdResult& r) {
    if (r.is_ok()) reply.ok(r.value());
    else reply.err(r.error());
}

}  // namespace

void remember_executable_path() { (void)startup_executable_path(); }

// Returns false only for an unknown name, and then leaves the reply untouched. Bad arguments still
// return true, because they are answered here with an error. An async command returns true once
// its thread is started, without waiting for its arguments to be read.
bool dispatch_command(fw::AppHandle& app, fw::Invocation& inv) {
    const CommandSpec* spec = find_command(inv.name);
    if (!spec) return false;
    const Body& body = bodies().at(inv.name);
    fw::Reply reply = inv.reply;
    if (spec->async) {
        // A task on its own thread; nothing waits for it.
        std::thread([&app, spec, body, args = inv.args, reply] {
            // Arguments, body and reply are copied into the thread because `inv` may be gone
            // before it runs; the app and the spec are only referred to and must outlive it.
            auto parsed = read_command_args(*spec, args);
            if (auto* e = std::get_if<std::string>(&parsed)) return reply.err(*e);
            body(app, std::get<Args>(parsed), [reply](CmdResult r) { answer(reply, r); });
        }).detach();
        return true;
    }
    // Runs on the calling thread, so a slow body holds up the caller until it returns.
    auto parsed = read_command_args(*spec, inv.args);
    // read_command_args gives either the parsed values or an error text, which is passed to the
    // reply as it is.
    if (auto* e = std::get_if<std::string>(&parsed)) {
        reply.err(*e);
        return true;
    }
    body(app, std::get<Args>(parsed), [reply](CmdResult r) { answer(reply, r); });
    return true;
}

}  // namespace wyk
