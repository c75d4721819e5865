// Deep-link and single-instance services wired to the shell.
#include "deep_links.h"

#include "framework/deep_link.h"
#include "framework/single_instance.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "lib/state.h"
#include "platform/folders.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace wyk {
namespace {

std::filesystem::path instance_dir() {
    if (auto d = current_app_data_dir()) return *d;
    return std::filesystem::temp_directory_path() / ("wyk-" + std::to_string(getuid()));
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

bool acquire_single_instance_or_forward(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    fw::set_launch_args(args);
    std::string error;
    switch (fw::acquire_single_instance(instance_dir(), args, current_dir(), &error)) {
        case fw::InstanceRole::Primary:
            if (!error.empty()) write_stderr_line("[WYK] single-instance: " + error);
            return true;
        case fw::InstanceRole::Forwarded: return false;
        case fw::InstanceRole::Failed:
            // Another instance holds the lock but cannot be reached: do not start a second interface.
            write_stderr_line("[WYK] single-instance: " + error);
            return false;
    }
    return true;
}

void start_single_instance_listener(fw::AppHandle& app) {
    fw::listen_single_instance([&app](std::vector<std::string> argv, std::string cwd) {
        app.post([&app, argv = std::move(argv), cwd = std::move(cwd)] { on_second_instance(app, argv, cwd); });
    });
}

// After the windows' pages have loaded on a usual start.
constexpr unsigned kSchemeRegistrationDelayMs = 2000;

void register_deep_links(fw::AppHandle& app) {
    start_single_instance_listener(app);
    // Registering the scheme runs xdg-mime, a shell script that starts a dozen programs: the windows need
    // not wait for it, and started with them it slows their web processes' start (about 110 ms of a
    // 560 ms start-up), so it waits until they have loaded.
    app.post_after(kSchemeRegistrationDelayMs, [&app] {
        app.run_task([] {
            auto exe = platform::executable_path();
            std::optional<std::string> err =
                exe ? fw::register_url_schemes("com.orvik.wyk.desktop", "WYK", *exe, {"wyk"})
                    : std::optional<std::string>("the executable's path is unknown");
            if (err)
                write_stderr_line("[WYK][deeplink] runtime register('wyk') failed: " + *err);
            else
                write_stderr_line("[WYK][deeplink] runtime register('wyk') ok");
        });
    });
    // A first start by the system's URL handler carries the URL in its arguments.
    if (auto payload = fw::launch_urls_payload({"wyk"})) {
        app.post([&app, p = *payload] { on_deep_link_event(app, p); });
    }
}

}  // namespace wyk
