#pragma once
// The GTK 3 + WebKitGTK application: shared by its *_gtk.cpp files, not part of the framework's interface.
#include "app.h"
#include "key_hold.h"
#include "task_runner.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

namespace wyk::fw::gtk {

class GtkApp;

// One toplevel window holding one web view (web_window_gtk.cpp).
class WebWindow final : public Window {
public:
    WebWindow(GtkApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {}
    ~WebWindow() override = default;

    const std::string& label() const override { return config_.label; }

    WinErr show() override;
    WinErr hide() override;
    WinErr set_focus() override;
    WinErr unminimize() override;
    WinErr set_size(double w, double h) override;
    WinErr set_position(int x, int y) override;
    WinErr set_visible_on_all_workspaces(bool on) override;
    WinErr set_always_on_top(bool on) override;
    WinErr close() override;
    bool is_visible() const override;
    bool is_focused() const override;
    bool is_minimized() const override;
    Size outer_size() const override;
    Size inner_size() const override;
    Position outer_position() const override;
    double scale_factor() const override;
    std::optional<Monitor> current_monitor() const override;
    std::optional<Monitor> primary_monitor() const override;

    static std::optional<Monitor> to_monitor(GdkMonitor* m);
    // Gives the toplevel the size limits of its config at this size (logical pixels).
    void hold_size(Size size);

    GtkApp* app_;
    WindowConfig config_;
    GtkWindow* win_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;  // the view's
    std::string doc_secret_;                   // the current top document's; empty when it is not one of our pages
    std::string next_secret_;                  // in the scripts the next top document gets
    bool doc_local_ = false;
    std::string gesture_uri_;  // the last address a user gesture asked for
    KeyHold<GdkEvent*> key_hold_;  // keys typed right after a press (key_hold_gtk.cpp)
    guint key_hold_timer_ = 0;
    bool replaying_keys_ = false;
};

// The web context, the asset scheme and the app handle (app_gtk.cpp), the page bridge (bridge_gtk.cpp),
// window construction (window_build_gtk.cpp) and the built-in framework commands (builtin_commands_gtk.cpp).
class GtkApp final : public App {
public:
    explicit GtkApp(AppOptions o);

    // ---- AppHandle ----
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    void post_after(unsigned ms, std::function<void()> fn) override;
    void run_task(std::function<void()> fn) override;
    Window* window(std::string_view label) override;
    Window* build_window(const WindowConfig& config, std::string* error) override;
    void exit(int code) override;
    void restart() override;
    void clear_website_data(std::function<void(std::optional<std::string>)> done) override;

    // Opens an allowed target outside the app: the app's own way, else the default handler.
    void open_outside(const std::string& target, std::function<void(std::optional<std::string>)> done);

    // ---- App ----
    void register_plugin_command(const std::string& key, PluginHandler h) override;
    const AppOptions& options() const override;
    int run() override;

private:
    void emit_impl(std::string target, std::string_view event, const nlohmann::ordered_json& payload);

    static void on_scheme_request(WebKitURISchemeRequest* req, gpointer user);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer user);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer user);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer user);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer p);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* req, gpointer user);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer user);
    void install_scripts(WebWindow& w);

    void install_builtin_plugins();

    friend class WebWindow;
    AppOptions opt_;
    std::thread::id main_thread_;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<WebWindow>> windows_;
    std::map<std::string, PluginHandler> plugins_;
    int exit_code_ = 0;
    bool restart_ = false;
    int pages_loaded_ = 0;
    bool starting_ = true;  // until setup has returned (its windows are built before it starts any thread)
    bool exiting_ = false;  // once the loop has stopped: windows then go without telling on_window_closed
    TaskRunner tasks_;
};

// Takes file drags from the file manager for the page (file_drop_gtk.cpp).
void attach_file_drop(WebWindow* w);
// Keys typed right after a press wait until the page has the press (key_hold_gtk.cpp); the page's report
// of it, or the window's end, hands them on (or drops them).
void attach_key_hold(WebWindow* w);
void release_held_keys(WebWindow* w);

}  // namespace wyk::fw::gtk
