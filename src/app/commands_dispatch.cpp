// The bodies of the shell's commands, bound to their declarations (command_list.cpp).
#include "command_list.h"
#include "framework/relaunch.h"
#include "lib/backend_info.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "lib/state.h"
#include "platform/command_result.h"
#include "platform/folders.h"
#include "shell.h"

#include "lib/desktop/file_commands.h"
#include "lib/desktop/shortcuts.h"
#include "lib/desktop/window_commands.h"
#include "lib/supervisor/supervisor.h"
#include "recap/capture.h"

namespace wyk {

// Defined in startup.cpp, where it dereferences a pointer that run() sets once the context is
// built. A body below may use it only after that point.
const AppContext& app_context();

namespace {

// The static is filled on the first call and keeps that value until the process ends, so the first
// call has to come early for it to hold the path at start. An empty result is kept too: a failed
// lookup is not tried again.
const std::optional<std::filesystem::path>& startup_executable_path() {
    static const std::optional<std::filesystem::path> path = platform::executable_path();
    return path;
}

// Answers on the main thread whatever thread the work finished on.
Done on_main(fw::AppHandle& app, Done done) {
    // The posted closure owns its result and its own copy of the callback, since both must outlast
    // the call on the worker thread. The app is held by reference and has to outlive the work.
    return [&app, done = std::move(done)](CmdResult r) { app.post([done, r = std::move(r)] { done(r); }); };
}

void bind_app_commands(CommandTable& t) {
    t.bind("get_app_version",
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(app_context().package.version.to_string()); });
    t.bind("get_platform", [](fw::AppHandle&, const Args&) { return CmdResult::ok("linux"); });
    t.bind("get_backend_url", [](fw::AppHandle&, const Args&) { return CmdResult::ok(backend_url()); });
    t.bind("get_backend_token", [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_backend_token()); });
    // Bound as async because no answer follows: the Done is dropped and restart_app takes over.
    t.bind_async("restart_app", [](fw::AppHandle& app, const Args&, Done) { restart_app(app); });
}

void bind_file_commands(CommandTable& t) {
    // A task, so that reading a large file does not hold up the main thread.
    t.bind_task("read_file_base64", [](fw::AppHandle&, const Args& a) { return read_file_base64(a.text("path")); });
    t.bind("open_path", [](fw::AppHandle&, const Args& a) { return open_path(a.text("path")); });
    t.bind("reveal_path_in_finder",
           [](fw::AppHandle&, const Args& a) { return reveal_path_in_finder(a.text("path")); });
    // The size is declared as a u32, so argument reading refuses 1.5 or 4294967296 with an error
    // text instead of rounding or wrapping it.
    t.bind("generate_file_thumbnail",
           [](fw::AppHandle&, const Args& a) { return generate_file_thumbnail(a.text("path"), a.u32("size")); });
    t.bind("capture_screen", [](fw::AppHandle&, const Args&) { return capture_screen(); });
}

void bind_window_commands(CommandTable& t) {
    t.bind("show_quick_chat", [](fw::AppHandle& app, const Args&) { return show_quick_chat(app); });
    t.bind("hide_quick_chat", [](fw::AppHandle& app, const Args&) { return hide_quick_chat(app); });
    t.bind("show_chat_cards", [](fw::AppHandle& app, const Args&) { return show_chat_cards(app); });
    t.bind("hide_chat_cards", [](fw::AppHandle& app, const Args&) { return hide_chat_cards(app); });
    // Both sizes are read as floating point numbers, so a fractional height such as 80.5 reaches
    // the cards unrounded.
    t.bind("resize_chat_cards", [](fw::AppHandle& app, const Args& a) {
        return resize_chat_cards(app, a.number("width"), a.number("height"));
    });
    // Args carries the payload as JSON, so it is parsed again here to fill the struct. A payload
    // sent as the array ["r","T",null,"u"] gives recap_id "r", title "T", no start time and
    // meeting_url "u".
    t.bind("show_meeting_card", [](fw::AppHandle& app, const Args& a) {
        MeetingCardPayload p;
        std::string unused;
        (void)meeting_card_payload_from_json(a.value("payload"), p, unused);  // read once already
        return show_meeting_card(app, p);
    });
    t.bind("hide_meeting_card", [](fw::AppHandle& app, const Args&) { return hide_meeting_card(app); });
    // A conversationId that is absent and one that is null both arrive as no value; neither is an
    // error.
    t.bind("show_main_window",
           [](fw::AppHandle& app, const Args& a) { return show_main_window(app, a.opt_text("conversationId")); });
    // The quick-chat bar hides only when asked, never on losing the focus: nothing to suppress.
    t.bind("set_suppress_blur_hide", [](fw::AppHandle&, const Args&) { return CmdResult::ok(nullptr); });
}

void bind_shortcut_commands(CommandTable& t) {
    // The setters hand back their own CmdResult, so a failure they report can reach the page,
    // while the getters wrap the current value in a success.
    t.bind("set_global_shortcut",
           [](fw::AppHandle& app, const Args& a) { return set_global_shortcut(app, a.text("accelerator")); });
    t.bind("get_global_shortcut", [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_global_shortcut()); });
    t.bind("set_dictation_shortcut",
           [](fw::AppHandle& app, const Args& a) { return set_dictation_shortcut(app, a.text("accelerator")); });
    t.bind("get_dictation_shortcut",
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_dictation_shortcut()); });
    t.bind("set_docs_search_shortcut",
           [](fw::AppHandle& app, const Args& a) { return set_docs_search_shortcut(app, a.text("accelerator")); });
    t.bind("get_docs_search_shortcut",
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_docs_search_shortcut()); });
}

void bind_capture_commands(CommandTable& t) {
    t.bind_async("start_meeting_capture", [](fw::AppHandle& app, const Args& a, Done done) {
        recap::StartArgs args;
        args.meeting_id = a.text("meetingId");
        args.language = a.opt_text("language");
        args.mic_device_label = a.opt_text("micDeviceLabel");
        // Overwritten only when the page sent the flag. Left out, it keeps the default of
        // StartArgs, which is not the same as sending false.
        if (auto aec = a.opt_boolean("aecEnabled")) args.aec_enabled = *aec;
        recap::CaptureEnv env;
        env.app_data_dir = APP_DATA_DIR.get();
        // Port and token are passed as functions, so the capture reads them when it needs them and
        // not as they were at the start.
        env.backend_port = [] { return backend_port(); };
        env.backend_token = [] { return get_backend_token(); };
        // Holds the app by reference, so the app must outlive the capture that emits through it.
        env.emit = [&app](const std::string& event, const recap::Json& payload) { app.emit(event, payload); };
        // The start runs off the main thread; the page is answered once the sources reported.
        recap::start_meeting_capture_async(std::move(args), std::move(env), on_main(app, std::move(done)));
    });
    // Unlike the start, these answer with the value they return, on the thread that dispatched the
    // call.
    t.bind("stop_meeting_capture", [](fw::AppHandle&, const Args&) { return recap::stop_meeting_capture(); });
    t.bind("pause_meeting_capture", [](fw::AppHandle&, const Args&) { return recap::pause_meeting_capture(); });
    t.bind("resume_meeting_capture", [](fw::AppHandle&, const Args&) { return recap::resume_meeting_capture(); });
    t.bind("capture_status", [](fw::AppHandle&, const Args&) { return recap::capture_status(); });
    t.bind("retry_recap_capture",
           [](fw::AppHandle&, const Args& a) { return recap::retry_recap_capture(a.text("channel")); });
}

// Backend supervision and diagnostics: these block, so they run as tasks.
void bind_backend_commands(CommandTable& t) {
    // This task takes the Done itself, so its answer may come after the body has returned. The
    // other tasks here answer with their return value.
    t.bind_task("clear_webview_storage",
                [](fw::AppHandle& app, const Args&, Done done) { clear_webview_storage(app, std::move(done)); });
    t.bind_task("read_backend_startup_error",
                [](fw::AppHandle& app, const Args&) { return read_backend_startup_error(app); });
    t.bind_task("append_probe_history",
                [](fw::AppHandle& app, const Args& a) { return append_probe_history(app, a.text("line")); });
    t.bind_task("export_diagnostics", [](fw::AppHandle& app, const Args&) { return export_diagnostics(app); });
}

// The table is made from the declarations first, then each group attaches its bodies by name. A
// new command needs both its entry in the list and a bind here; one without a body shows up in
// unbound(), which the tests expect to be empty.
CommandTable build_shell_commands() {
    CommandTable t(shell_command_specs());
    bind_app_commands(t);
    bind_file_commands(t);
    bind_window_commands(t);
    bind_shortcut_commands(t);
    bind_capture_commands(t);
    bind_backend_commands(t);
    return t;
}

}  // namespace

// Called for its side effect alone: run() does so near its start, before GTK is initialised, to
// fill the static.
void remember_executable_path() { (void)startup_executable_path(); }

// The relaunch has to be arranged before _Exit, which runs no static destructors or atexit
// handlers and never returns. It is given the path alone, so the arguments of this run are not
// passed on, whereas the framework's restart keeps them.
void restart_app(fw::AppHandle& app) {
    // With the executable's path unknown, the framework's own restart (clean-up, same arguments).
    const auto& exe = startup_executable_path();
    if (!exe) return app.restart();
    // The path as it was at start: an installed update replaces the folder /proc/self/exe pointed into.
    fw::relaunch_when_gone({exe->string()});
    // Leave without the exit event: the backend ends with us through its process group.
    std::_Exit(0);
}

// Built on the first call, which C++ makes safe across threads, and handed out as const, so the
// set of commands stays fixed afterwards.
const CommandTable& shell_commands() {
    static const CommandTable table = build_shell_commands();
    return table;
}

// True means the name was ours, not that the command succeeded: a call refused for a missing
// argument is answered with an error and still gives true.
bool dispatch_command(fw::AppHandle& app, fw::Invocation& inv) { return shell_commands().dispatch(app, inv); }

}  // namespace wyk
