// Process entry, the setup step and the exit path.
#include "framework/builtin_commands.h"
#include "framework/updater.h"
#include "lib/assets.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "lib/state.h"
#include "lib/windows.h"
#include "platform/folders.h"
#include "platform/locale.h"
#include "shell.h"

#include "lib/supervisor/supervisor.h"
#include "lib/desktop/browser_open.h"
#include "lib/desktop/deep_links.h"
#include "lib/desktop/shortcuts.h"
#include "tray/tray.h"
#include "recap/capture.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" const unsigned char wyk_window_icon[];

namespace wyk {
namespace {

std::string debug_assertions() {
#ifdef NDEBUG
    return "false";
#else
    return "true";
#endif
}

// Runs the context builder on a thread with an 8 MiB stack and waits for it.
AppContext build_context_on_big_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 0x800000);
    struct Job {
        AppContext ctx;
        bool ok = false;
    } job;
    pthread_t th;
    int rc = pthread_create(
        &th, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->ctx = build_app_context();
                j->ok = true;
            } catch (...) {
                j->ok = false;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        write_stderr_line("unable to create thread with 8MiB stack");
        std::exit(1);
    }
    pthread_join(th, nullptr);
    if (!job.ok) {
        write_stderr_line("the generated application context panicked during its creation");
        std::exit(101);
    }
    return std::move(job.ctx);
}

// Without a tray, closing the main window quits: the first time, a notification says why the app is gone.
void say_once_that_closing_quits() {
    auto dir = APP_DATA_DIR.get();
    if (!dir) return;
    const auto mark = *dir / "closing-quits-noted";
    std::error_code ec;
    if (std::filesystem::exists(mark, ec)) return;
    append_log_line(mark, "");
    const auto langs = platform::session_languages();
    const bool fr = !langs.empty() && langs.front().rfind("fr", 0) == 0;
    fw::send_notification(
        "WYK", fr ? "WYK est fermé" : "WYK has quit",
        fr ? "Aucune zone de notification ne peut le garder ouvert ici : fermer sa fenêtre quitte WYK. Ctrl+Q "
             "le quitte aussi depuis toutes ses fenêtres."
           : "There is no system tray here to keep it running in, so closing its window quits WYK. Ctrl+Q quits "
             "it from any of its windows too.");
}

const AppContext* g_context = nullptr;
fw::App* g_app = nullptr;

// Sets a variable the user has not set; true when it did.
bool setenv_once(const char* name, const char* value) {
    if (std::getenv(name)) return false;
    return setenv(name, value, 0) == 0;
}

}  // namespace

const AppContext& app_context() { return *g_context; }

std::optional<std::string> setup_app(uint16_t port, fw::AppHandle& app) {
    reclaim_port(port);
    OptPath resource_dir = resolve_resource_dir();
    OptPath app_data_dir = resolve_app_data_dir();
    write_stderr_line("[WYK] Resource dir: " + debug_path(resource_dir));
    write_stderr_line("[WYK] App data dir: " + debug_path(app_data_dir));
    write_stderr_line("[WYK] Debug assertions: " + debug_assertions());
    if (app_data_dir) {
        std::error_code ec;
        std::filesystem::create_directories(*app_data_dir, ec);
        auto log = *app_data_dir / "backend-startup.log";
        std::string block = "\n=== WYK launch ===\nresource_dir=" + debug_path(resource_dir) +
                            "\napp_data_dir=" + debug_path(app_data_dir) + "\nport=" + std::to_string(port) + "\n";
        append_log_line(log, block);
    }
    fw::startup_mark("setup");
    std::string err;
    if (!create_main_window(app, &err)) return err;
    if (auto e = create_utility_windows(app)) return e;
    fw::startup_mark("windows created");
    RESOURCE_DIR.set(resource_dir);
    APP_DATA_DIR.set(app_data_dir);
    register_startup_shortcuts(app);
    if (auto r = init_tray(app); !r) write_stderr_line("[WYK] Failed to init tray: " + r.error());
    register_deep_links(app);
    std::thread([&app, port, resource_dir, app_data_dir] {
        backend_start_thread(app, port, resource_dir, app_data_dir);
    }).detach();
    spawn_backend_watchdog(port, app);
    fw::startup_mark("setup done");
    return std::nullopt;
}

void on_exit_event(fw::AppHandle& app) {
    SHUTTING_DOWN.set(true);
    recap::finalize_on_exit();
    kill_backend("app-exit");
    (void)app;
}

int run(int argc, char** argv) {
    const std::vector<std::string> command_line(argv, argv + argc);  // before GTK takes its options out
    BACKEND_PORT.set(kBackendPort);
    remember_executable_path();
    const uint16_t port = kBackendPort;
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;

    // Window placement, always-on-top and key grabs need X11.
    setenv("GDK_BACKEND", "x11", 0);
    // Automated runs skip the single-instance check unless a test asks for it.
    const char* single = std::getenv("WYK_SINGLE_INSTANCE");
    bool check_single = !automation || (single && std::strcmp(single, "1") == 0);
    if (check_single && !acquire_single_instance_or_forward(argc, argv)) return 0;
    fw::startup_mark("single instance checked");
    // The shell draws nothing with GL: its web views paint on the CPU and show what the web process
    // sends them. GTK's GL probe when it opens the display, and the EGL display WebKit makes with its web
    // context, would each load Mesa's driver (and LLVM with it, about 28 MB) into the shell for nothing.
    // Both are turned off for those two steps only: the web processes, which do use EGL, and the
    // programs the shell starts see the environment as it was.
    const bool set_gl = setenv_once("GDK_GL", "disable");
    const bool set_egl = setenv_once("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
    if (!gtk_init_check(&argc, &argv)) {
        write_stderr_line("[WYK] cannot open the display");
        return 1;
    }
    if (set_gl) unsetenv("GDK_GL");
    fw::startup_mark("gtk initialised");

    static AppContext context = build_context_on_big_stack();
    g_context = &context;
    fw::startup_mark("context built");

    fw::AppOptions o;
    o.app_name = context.package.short_name;
    o.product_name = context.config.product_name;
    o.identifier = context.config.identifier;
    o.args = command_line;
    o.version = context.package.version.to_string();
    o.devtools = std::getenv("WYK_DEVTOOLS") != nullptr;
    o.bench_startup = std::getenv("WYK_BENCH_STARTUP") != nullptr;
    o.automation = automation;
    // The stream benchmark's probe of the page's tasks, in runs under automation only.
    if (const char* dir = std::getenv("WYK_BENCH_WEB_EXTENSIONS"); dir && automation) o.web_extensions_dir = dir;
    o.icon_rgba = wyk_window_icon;
    o.icon_size = 256;
    if (const char* shared = std::getenv("WYK_WEB_PROCESS"))
        o.shared_web_process = std::strcmp(shared, "per-view") != 0;
    if (auto dir = resolve_app_data_dir()) o.web_data_dir = *dir / "EBWebView";
    o.assets = [](const std::string& url) -> std::variant<fw::AssetAnswer, std::string> {
        auto r = resolve_asset(embedded_assets(), url, g_context->config.csp);
        if (auto* e = std::get_if<std::string>(&r)) return *e;
        auto& a = std::get<AssetResponse>(r);
        return fw::AssetAnswer{std::move(a.bytes), std::move(a.content_type), std::move(a.csp)};
    };
    o.permission = [](std::string_view key, std::string_view label, bool local) {
        return check_command_allowed(g_context->permissions, key, label, local);
    };
    o.shell_open_allowed = [](std::string_view t) { return shell_open_allowed(t); };
    o.open_outside = [](const std::string& target, std::function<void(std::optional<std::string>)> done) {
        open_in_browser(*g_app, target, std::move(done));
    };
    // The pages start in the session's language even where its locale is not installed.
    o.preferred_languages = platform::session_languages();
    o.quit_key = true;
    o.on_window_closed = [](fw::AppHandle& app, const std::string& label) {
        tray::on_window_closed(app, label, [] { say_once_that_closing_quits(); });
    };
    o.setup = [port](fw::AppHandle& app) { return setup_app(port, app); };
    o.on_exit = [](fw::AppHandle& app) { on_exit_event(app); };
    o.commands = [](fw::Invocation& inv) { return dispatch_command(*g_app, inv); };
    std::unique_ptr<fw::App> app = fw::create_gtk_app(std::move(o));
    if (set_egl) unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    fw::startup_mark("web context created");
    fw::App* raw = app.get();
    fw::install_updater(*raw, context.config.plugins["updater"], context.package.version.to_string());
    // The framework's restart is the shell's: it never answers.
    auto process = std::make_shared<fw::CommandTable>(fw::builtin_commands());
    process->bind_async("plugin:process|restart",
                        [](fw::AppHandle& app, const fw::Args&, fw::Done) { restart_app(app); });
    fw::register_plugin_commands(*raw, process);
    g_app = raw;
    return raw->run();
}

}  // namespace wyk
