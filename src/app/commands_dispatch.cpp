// The shell's commands: each registered once with its arguments and its body.
#include "framework/relaunch.h"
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

#include <functional>

namespace wyk {

const AppContext& app_context();

namespace {

using json = nlohmann::json;

const std::optional<std::filesystem::path>& startup_executable_path() {
    static const std::optional<std::filesystem::path> path = platform::executable_path();
    return path;
}
std::optional<std::string> opt_text(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::optional<std::string> read_meeting_card_arg(const json& in, json& out) {
    MeetingCardPayload p;
    std::string reason;
    if (!meeting_card_payload_from_json(in, p, reason)) return reason;
    out = meeting_card_payload_to_json(p);
    return std::nullopt;
}

MeetingCardPayload meeting_card_arg(const json& v) {
    MeetingCardPayload p;
    std::string unused;
    (void)meeting_card_payload_from_json(v, p, unused);  // already read once
    return p;
}

// Answers on the main thread whatever thread the work finished on.
Done on_main(fw::AppHandle& app, Done done) {
    return [&app, done = std::move(done)](CmdResult r) { app.post([done, r = std::move(r)] { done(r); }); };
}

CommandTable build_shell_commands() {
    CommandTable t;
    // Application and backend
    t.bind("get_app_version", {},
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(app_context().package.version.to_string()); });
    t.bind("get_platform", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok("linux"); });
    t.bind("get_backend_url", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(backend_url()); });
    t.bind("get_backend_token", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_backend_token()); });
    t.bind_async("restart_app", {}, [](fw::AppHandle& app, const Args&, Done) {
        // With the executable's path unknown, the framework's own restart (clean-up, same arguments).
        const auto& exe = startup_executable_path();
        if (!exe) return app.restart();
        // The path as it was at start: an installed update replaces the folder /proc/self/exe pointed into.
        fw::relaunch_when_gone({exe->string()});
        // Leave without the exit event: the backend ends with us through its process group.
        std::_Exit(0);
    });

    // Files
    t.bind_task("read_file_base64", {arg::text("path")},
                [](fw::AppHandle&, const Args& a) { return read_file_base64(a[0].get<std::string>()); });
    t.bind("open_path", {arg::text("path")},
           [](fw::AppHandle&, const Args& a) { return open_path(a[0].get<std::string>()); });
    t.bind("reveal_path_in_finder", {arg::text("path")},
           [](fw::AppHandle&, const Args& a) { return reveal_path_in_finder(a[0].get<std::string>()); });
    t.bind("generate_file_thumbnail", {arg::text("path"), arg::u32("size")}, [](fw::AppHandle&, const Args& a) {
        return generate_file_thumbnail(a[0].get<std::string>(), a[1].get<uint32_t>());
    });
    t.bind("capture_screen", {},
           [](fw::AppHandle&, const Args&) { return CmdResult::err("screen capture is only supported on macOS"); });

    // Windows
    t.bind("show_quick_chat", {}, [](fw::AppHandle& app, const Args&) { return show_quick_chat(app); });
    t.bind("hide_quick_chat", {}, [](fw::AppHandle& app, const Args&) { return hide_quick_chat(app); });
    t.bind("show_chat_cards", {}, [](fw::AppHandle& app, const Args&) { return show_chat_cards(app); });
    t.bind("hide_chat_cards", {}, [](fw::AppHandle& app, const Args&) { return hide_chat_cards(app); });
    t.bind("resize_chat_cards", {arg::number("width"), arg::number("height")}, [](fw::AppHandle& app, const Args& a) {
        return resize_chat_cards(app, a[0].get<double>(), a[1].get<double>());
    });
    t.bind("show_meeting_card", {arg::custom("payload", read_meeting_card_arg)},
           [](fw::AppHandle& app, const Args& a) { return show_meeting_card(app, meeting_card_arg(a[0])); });
    t.bind("hide_meeting_card", {}, [](fw::AppHandle& app, const Args&) { return hide_meeting_card(app); });
    t.bind("show_main_window", {arg::opt_text("conversationId")},
           [](fw::AppHandle& app, const Args& a) { return show_main_window(app, opt_text(a[0])); });

    // Shortcuts
    t.bind("set_global_shortcut", {arg::text("accelerator")},
           [](fw::AppHandle& app, const Args& a) { return set_global_shortcut(app, a[0].get<std::string>()); });
    t.bind("get_global_shortcut", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_global_shortcut()); });
    t.bind("set_dictation_shortcut", {arg::text("accelerator")},
           [](fw::AppHandle& app, const Args& a) { return set_dictation_shortcut(app, a[0].get<std::string>()); });
    t.bind("get_dictation_shortcut", {},
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_dictation_shortcut()); });
    t.bind("set_docs_search_shortcut", {arg::text("accelerator")},
           [](fw::AppHandle& app, const Args& a) { return set_docs_search_shortcut(app, a[0].get<std::string>()); });
    t.bind("get_docs_search_shortcut", {},
           [](fw::AppHandle&, const Args&) { return CmdResult::ok(get_docs_search_shortcut()); });

    // Meeting capture
    t.bind_async("start_meeting_capture",
                 {arg::text("meetingId"), arg::opt_text("language"), arg::opt_text("micDeviceLabel"),
                  arg::opt_boolean("aecEnabled")},
                 [](fw::AppHandle& app, const Args& a, Done done) {
                     recap::StartArgs args;
                     args.meeting_id = a[0].get<std::string>();
                     args.language = opt_text(a[1]);
                     args.mic_device_label = opt_text(a[2]);
                     if (a[3].is_boolean()) args.aec_enabled = a[3].get<bool>();
                     recap::CaptureEnv env;
                     env.app_data_dir = APP_DATA_DIR.get();
                     env.backend_port = [] { return backend_port(); };
                     env.backend_token = [] { return get_backend_token(); };
                     env.emit = [&app](const std::string& event, const recap::Json& payload) {
                         app.emit(event, payload);
                     };
                     // The start runs off the main thread; the page is answered once the sources reported.
                     recap::start_meeting_capture_async(std::move(args), std::move(env), on_main(app, std::move(done)));
                 });
    t.bind("stop_meeting_capture", {}, [](fw::AppHandle&, const Args&) { return recap::stop_meeting_capture(); });
    t.bind("pause_meeting_capture", {}, [](fw::AppHandle&, const Args&) { return recap::pause_meeting_capture(); });
    t.bind("resume_meeting_capture", {}, [](fw::AppHandle&, const Args&) { return recap::resume_meeting_capture(); });
    t.bind("capture_status", {}, [](fw::AppHandle&, const Args&) { return recap::capture_status(); });
    t.bind("retry_recap_capture", {arg::text("channel")},
           [](fw::AppHandle&, const Args& a) { return recap::retry_recap_capture(a[0].get<std::string>()); });

    // Backend supervision and diagnostics: these block, so they run as tasks.
    t.bind_task("clear_webview_storage", {},
                [](fw::AppHandle& app, const Args&, Done done) { clear_webview_storage(app, std::move(done)); });
    t.bind_task("read_backend_startup_error", {},
                [](fw::AppHandle& app, const Args&) { return read_backend_startup_error(app); });
    t.bind_task("append_probe_history", {arg::text("line")},
                [](fw::AppHandle& app, const Args& a) { return append_probe_history(app, a[0].get<std::string>()); });
    t.bind_task("export_diagnostics", {}, [](fw::AppHandle& app, const Args&) { return export_diagnostics(app); });
    return t;
}

}  // namespace

void remember_executable_path() { (void)startup_executable_path(); }

const CommandTable& shell_commands() {
    static const CommandTable table = build_shell_commands();
    return table;
}

bool dispatch_command(fw::AppHandle& app, fw::Invocation& inv) { return shell_commands().dispatch(app, inv); }

}  // namespace wyk
