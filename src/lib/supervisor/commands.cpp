// The shell commands about the backend's health files and the web views' stored data.
#include "diagnostics.h"
#include "lib/backend_info.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "platform/folders.h"
#include "supervisor.h"
#include "supervisor_internal.h"

namespace fs = std::filesystem;

namespace wyk {

// Yields either the folder or a ready error text. Callers test for the string first, because
// std::get on the wrong alternative throws.
std::variant<fs::path, std::string> command_app_data_dir() {
    if (auto dir = current_app_data_dir()) return *dir;
    return std::string("app_data_dir: the user's configuration folder is unknown");
}

CmdResult read_backend_startup_error(fw::AppHandle&) {
    auto dir = command_app_data_dir();
    if (auto* e = std::get_if<std::string>(&dir)) return CmdResult::err(*e);
    return read_startup_error_in(std::get<fs::path>(dir));
}

CmdResult append_probe_history(fw::AppHandle&, const std::string& line) {
    auto dir = command_app_data_dir();
    if (auto* e = std::get_if<std::string>(&dir)) return CmdResult::err(*e);
    return append_probe_history_in(std::get<fs::path>(dir), line);
}

CmdResult export_diagnostics(fw::AppHandle&) {
    auto dir = command_app_data_dir();
    if (auto* e = std::get_if<std::string>(&dir)) return CmdResult::err(*e);
    auto desktop = platform::desktop_dir();
    if (!desktop) return CmdResult::err("desktop_dir: the desktop folder is unknown");
    // The backend token goes in as the secret to blank out, so the exported text can be shared
    // without it.
    return export_diagnostics_to(std::get<fs::path>(dir), *desktop, std::string(kAppVersion), get_backend_token());
}

// Reports through `done` on each path. When the folder is unknown, `done` runs before this
// function returns; otherwise it runs from the callback handed to the app, so callers must not
// rely on either timing.
void clear_webview_storage(fw::AppHandle& app, std::function<void(CmdResult)> done) {
    auto dir = command_app_data_dir();
    // The folder itself is not used further here; knowing it is only a condition for going on.
    if (auto* e = std::get_if<std::string>(&dir)) return done(CmdResult::err(*e));
    // `done` is moved into the callback because this function may have returned by the time the
    // clearing finishes.
    app.clear_website_data([done = std::move(done)](std::optional<std::string> error) {
        if (error) {
            write_stderr_line("[WYK] clear_webview_storage: failed to clear web view data: " + *error);
            done(CmdResult::err("clear web view data: " + *error));
        } else {
            write_stderr_line("[WYK] clear_webview_storage: cleared web view data");
            done(CmdResult::ok(nullptr));
        }
    });
}

}  // namespace wyk
