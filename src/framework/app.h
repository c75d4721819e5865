#pragma once
// Building and running the application: the options the shell hands to the framework, and the
// hooks the shell's services use (plug-in commands). The GTK implementation is in the *_gtk.cpp files.
#include "app_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace wyk::fw {

// Answers a page once, from any thread: a JSON value, or an error text.
class Reply {
public:
    using Fn = std::function<void(bool ok, nlohmann::ordered_json value)>;
    Reply() = default;
    explicit Reply(Fn fn) : fn_(std::make_shared<Fn>(std::move(fn))) {}
    void ok(nlohmann::ordered_json value = nullptr) const { send(true, std::move(value)); }
    template <typename T>
    requires std::is_same_v<std::decay_t<T>, nlohmann::json>
    void ok(T&& value) const { send(true, nlohmann::ordered_json(std::forward<T>(value))); }
    void err(const std::string& text) const { send(false, text); }

private:
    void send(bool ok, nlohmann::ordered_json v) const {
        if (fn_ && *fn_) {
            auto fn = std::move(*fn_);
            *fn_ = nullptr;
            fn(ok, std::move(v));
        }
    }
    std::shared_ptr<Fn> fn_;
};

struct Invocation {
    std::string name;
    nlohmann::json args;  // always an object
    std::string window_label;
    Reply reply;
    // Argument key -> the first key written twice directly inside its object (the reader kept one of them).
    std::map<std::string, std::string> repeated_keys = {};
};

struct AssetAnswer {
    std::string bytes;
    std::string content_type;
    std::optional<std::string> csp;
};

struct AppOptions {
    std::string app_name;      // short name, e.g. for the automation session
    std::string product_name;  // shown in dialogs and notifications
    std::string identifier;    // reverse-domain application id
    std::string version;
    // The command line the program was started with, for restart().
    std::vector<std::string> args;
    // Answers a request under the asset scheme; an error text when nothing can be served.
    std::function<std::variant<AssetAnswer, std::string>(const std::string& url)> assets;
    // Application commands. Returns false when the name is not one of them.
    std::function<bool(Invocation&)> commands;
    // Framework commands ("plugin:...") go through this check first: an error text refuses.
    std::function<std::optional<std::string>(std::string_view key, std::string_view label, bool local)> permission;
    // Targets the shell plug-in may open.
    std::function<bool(std::string_view target)> shell_open_allowed;
    // Opens an allowed target outside the app (a link, "plugin:shell|open"); `done` gets an error text or
    // none, on the main thread. Unset: the desktop's default handler.
    std::function<void(const std::string& target, std::function<void(std::optional<std::string>)> done)>
        open_outside;
    // Runs once on the main thread when the loop is ready; an error text stops start-up.
    std::function<std::optional<std::string>(AppHandle&)> setup;
    // Runs once after the loop stopped (the exit event).
    std::function<void(AppHandle&)> on_exit;
    // Runs on the main thread after the user or its page closed a window (not when the app exits).
    std::function<void(AppHandle&, const std::string& label)> on_window_closed;
    // Ctrl+Q in any window asks the app to exit.
    bool quit_key = false;
    // The languages the pages see first (navigator.language), most wanted first: "fr-FR", "en". Empty: the
    // web engine's own choice.
    std::vector<std::string> preferred_languages;
    // Where the web views keep their storage.
    std::optional<std::filesystem::path> web_data_dir;
    // WebDriver automation: views controlled by automation, no single-instance check.
    bool automation = false;
    // The web inspector in every view.
    bool devtools = false;
    // Start-up benchmark: quits once every window's page has loaded, after a "<product> bench" log line.
    bool bench_startup = false;
    // Benchmarks: the folder of web process extensions to load (automation runs only).
    std::optional<std::filesystem::path> web_extensions_dir;
    // All views in one web process (related views) instead of one each.
    bool shared_web_process = true;
    // Default window icon (RGBA, 256x256) or none.
    const unsigned char* icon_rgba = nullptr;
    int icon_size = 0;
};

class App : public AppHandle {
public:
    // A framework command handler, e.g. for "plugin:updater|check".
    using PluginHandler = std::function<void(Invocation&)>;
    virtual void register_plugin_command(const std::string& key, PluginHandler handler) = 0;
    virtual const AppOptions& options() const = 0;
    // Runs the loop until exit; answers the process exit code.
    virtual int run() = 0;
};

// GTK must be initialised first (gtk_init).
std::unique_ptr<App> create_gtk_app(AppOptions options);

// A desktop notification through the session's notification service (dropped when there is none), sent
// before this returns.
void send_notification(const std::string& app_name, const std::string& title, const std::string& body);

// Start-up benchmark (WYK_BENCH_STARTUP set): "[WYK] bench: mark <ms since start> <phase>" on stderr.
void startup_mark(std::string_view phase);

// Invoke benchmark (WYK_BENCH_INVOKE set): on stderr, each page message's handling
// ("[WYK] bench: call <label> <command> <µs in> <µs out>", monotonic clock) and each stretch of over
// 1 ms the main loop spent away from waiting ("[WYK] bench: busy <µs from> <µs long>").
bool invoke_trace_on();
void invoke_trace_call(std::string_view label, std::string_view command, std::int64_t in_us, std::int64_t out_us);
void invoke_trace_busy(std::int64_t from_us, std::int64_t long_us);

}  // namespace wyk::fw
