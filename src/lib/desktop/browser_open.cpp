/*
 * Opens an address in the browser the settings name. The choice is read over loopback HTTP in a
 * background task, because that request blocks; the result is posted back to the main thread,
 * where the browser is started and `done` is passed on. Lookup failures are not reported: they
 * turn into the choice "system".
 */
#include "browser_open.h"

#include "lib/backend_info.h"
#include "platform/browser.h"
#include "platform/loopback_http.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace wyk {
namespace {

// A browser that cannot start (no display, refused to run) ends within this; one that runs is taken as started.
constexpr unsigned kStartGraceMs = 1500;

}  // namespace

std::string default_browser_setting() {
    platform::HttpRequest req;
    req.url = backend_url() + "/settings";
    req.headers.push_back("X-WYK-Token: " + get_backend_token());
    req.connect_timeout_ms = 300;
    req.total_timeout_ms = 1000;
    req.max_bytes = 1 << 20;
    auto a = platform::loopback_request(req);
    // The two timeouts above bound the wait: 300 ms to connect, one second in total. A backend
    // that is down or answers anything but 200 counts as no choice.
    if (a.error || a.status != 200) return "system";
    auto j = nlohmann::json::parse(a.body, nullptr, false);
    if (!j.is_object() || !j.contains("default_browser") || !j["default_browser"].is_string()) return "system";
    return j["default_browser"].get<std::string>();
}

void open_in_browser(fw::AppHandle& app, const std::string& address,
                     std::function<void(std::optional<std::string>)> done) {
    // The address and `done` are held by value because both steps run after the caller has
    // returned; `app` is held by reference and must outlive them.
    app.run_task([&app, address, done = std::move(done)]() mutable {
        std::string choice = default_browser_setting();
        app.post([address, choice = std::move(choice), done = std::move(done)]() mutable {
            auto on_path = [](const std::string& program) {
                gchar* found = g_find_program_in_path(program.c_str());
                g_free(found);
                return found != nullptr;
            };
            platform::launch_browser(platform::browser_commands(choice, address, std::getenv, on_path), address,
                                     kStartGraceMs, std::move(done));
        });
    });
}

}  // namespace wyk
