// The framework on GTK 3 + WebKitGTK: windows with one web view each, the asset scheme, the page
// bridge with per-window permissions, events, dialogs and the small framework services.
#include "app.h"
#include "bridge_script.h"
#include "relaunch.h"
#include "semver.h"
#include "task_runner.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <csignal>
#include <cstring>

#include <map>
#include <thread>
#include <unistd.h>

namespace wyk::fw {
namespace {

using json = nlohmann::json;

// Gives two lower-case hex digits per random byte, so 16 bytes make 32 characters. getrandom may
// return fewer bytes than asked or be interrupted by a signal, hence the loop: got counts what is
// filled so far and each call asks for the rest.
std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

// Our own pages: the only top-level documents a window shows, and the only origin the bridge serves.
constexpr const char* kOrigin = "wykapp://localhost";

bool is_our_page(std::string_view uri) {
    return uri.starts_with(kOrigin) && uri.size() > std::strlen(kOrigin) && uri[std::strlen(kOrigin)] == '/';
}

void log_line(const std::string& s) {
    std::string l = s + "\n";
    (void)!::write(2, l.data(), l.size());
}

class GtkApp;

// One toplevel window with its web view. build_window fills win_, view_ and ucm_; the destroy
// handler there sets win_ and view_ back to null while the object may still be in GtkApp's map.
// Hence the test of win_ in the methods that touch the widget: a caller gets "window destroyed" or
// a neutral value instead of a call on a dead pointer. The GTK calls need the main thread.
class WebWindow final : public Window {
public:
    WebWindow(GtkApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {}
    ~WebWindow() override = default;

    const std::string& label() const override { return config_.label; }

    WinErr show() override {
        if (!win_) return "window destroyed";
        gtk_widget_show_all(GTK_WIDGET(win_));
        gtk_window_present(win_);
        return {};
    }
    WinErr hide() override {
        if (!win_) return "window destroyed";
        gtk_widget_hide(GTK_WIDGET(win_));
        return {};
    }
    WinErr set_focus() override {
        if (!win_) return "window destroyed";
        // A window manager may refuse focus to a request with no real time or an old one, so the X
        // server is asked for its current time. Elsewhere, or before the window is realized,
        // GDK_CURRENT_TIME stands in.
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
        guint32 ts = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
        gtk_window_present_with_time(win_, ts);
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return {};
    }
    WinErr unminimize() override {
        if (!win_) return "window destroyed";
        gtk_window_deiconify(win_);
        return {};
    }
    WinErr set_size(double w, double h) override {
        if (!win_) return "window destroyed";
        // Adding 0.5 before the cut rounds positive sizes: 299.6 becomes 300 and 299.4 becomes
        // 299.
        int iw = static_cast<int>(w + 0.5), ih = static_cast<int>(h + 0.5);
        // GTK sizes a window that is not resizable by what its content requests, so the view's
        // request has to change or the resize has no effect.
        if (!config_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), iw, ih);
        gtk_window_resize(win_, iw, ih);
        return {};
    }
    WinErr set_position(int x, int y) override {
        if (!win_) return "window destroyed";
        // x and y are physical pixels and GTK moves in logical ones: at scale 2, x = 301 gives
        // 150, the fraction being dropped.
        double s = scale_factor();
        gtk_window_move(win_, static_cast<int>(x / s), static_cast<int>(y / s));
        return {};
    }
    WinErr set_visible_on_all_workspaces(bool on) override {
        if (!win_) return "window destroyed";
        if (on) gtk_window_stick(win_); else gtk_window_unstick(win_);
        return {};
    }
    WinErr set_always_on_top(bool on) override {
        if (!win_) return "window destroyed";
        gtk_window_set_keep_above(win_, on);
        // The is_always_on_top command answers from this copy, so it must follow each change made
        // through here.
        config_.always_on_top = on;
        return {};
    }
    WinErr close() override {
        if (!win_) return "window destroyed";
        // This asks for the close as the title bar's button would; when the widget does go, the
        // destroy handler in build_window clears win_.
        gtk_window_close(win_);
        return {};
    }
    bool is_visible() const override { return win_ && gtk_widget_get_visible(GTK_WIDGET(win_)); }
    // While a global key grab is active GTK reports every window inactive; X still knows.
    bool is_focused() const override {
        if (!win_) return false;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
        GdkDisplay* d = gdk_display_get_default();
        if (!gw || !d || !GDK_IS_X11_DISPLAY(d)) return gtk_window_is_active(win_);
        Display* dpy = GDK_DISPLAY_XDISPLAY(d);
        ::Window target = GDK_WINDOW_XID(gw), focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // The focus may sit on a child of the toplevel.
        for (int depth = 0; focus > 1 /* None, PointerRoot */ && depth < 32; ++depth) {
            // Climbs from the focused window through its parents until it meets this toplevel. The
            // root window, a failed query or 32 levels end the search with false; the test for
            // focus above 1 leaves out the two special values X gives when no particular window
            // has the focus.
            if (focus == target) return true;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            focus = parent;
        }
        return false;
    }
    bool is_minimized() const override {
        if (!win_) return false;
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
        return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    }
    Size outer_size() const override {
        if (!win_) return {};
        int w = 0, h = 0;
        // gtk_window_get_size leaves out the window manager's frame, so inner_size can return the
        // same numbers. They are logical and are scaled to physical here: 400 wide at scale 2
        // gives 800.
        gtk_window_get_size(win_, &w, &h);
        double s = scale_factor();
        return {static_cast<int>(w * s), static_cast<int>(h * s)};
    }
    Size inner_size() const override { return outer_size(); }
    Position outer_position() const override {
        if (!win_) return {};
        int x = 0, y = 0;
        gtk_window_get_position(win_, &x, &y);
        double s = scale_factor();
        return {static_cast<int>(x * s), static_cast<int>(y * s)};
    }
    double scale_factor() const override {
        return win_ ? gtk_widget_get_scale_factor(GTK_WIDGET(win_)) : 1.0;
    }
    std::optional<Monitor> current_monitor() const override {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        // Tries the monitor under the window, then the primary one, then the first in the list; a
        // display need not name a primary monitor. A window not yet realized starts at the second
        // step. With no monitor left to try, to_monitor turns the null into none.
        GdkMonitor* m = nullptr;
        GdkWindow* gw = win_ ? gtk_widget_get_window(GTK_WIDGET(win_)) : nullptr;
        if (gw) m = gdk_display_get_monitor_at_window(d, gw);
        if (!m) m = gdk_display_get_primary_monitor(d);
        if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        return to_monitor(m);
    }
    std::optional<Monitor> primary_monitor() const override {
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return std::nullopt;
        GdkMonitor* m = gdk_display_get_primary_monitor(d);
        if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
        return to_monitor(m);
    }

    // GDK gives logical rectangles, and each value is multiplied by the monitor's own scale to get
    // physical pixels: a width of 1920 at scale 2 becomes 3840. The work area is the part left
    // free by panels and docks. name is left as it is when the monitor reports no model.
    static std::optional<Monitor> to_monitor(GdkMonitor* m) {
        if (!m) return std::nullopt;
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        int s = gdk_monitor_get_scale_factor(m);
        Monitor out;
        out.x = g.x * s; out.y = g.y * s; out.width = g.width * s; out.height = g.height * s;
        out.work_x = w.x * s; out.work_y = w.y * s; out.work_width = w.width * s; out.work_height = w.height * s;
        out.scale = s;
        if (const char* model = gdk_monitor_get_model(m)) out.name = model;
        return out;
    }

    GtkApp* app_;
    // A copy that stays in use after the build: resizable steers set_size, always_on_top follows
    // changes, and init_scripts are installed again for each new document.
    WindowConfig config_;
    GtkWindow* win_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;  // the view's
    std::string doc_secret_;   // the current top document's; empty when it is not one of our pages
    std::string next_secret_;  // in the scripts the next top document gets
    // Whether the current top document is one of our pages. Set when a load commits; dispatch and
    // the permission requests depend on it.
    bool doc_local_ = false;
    std::string gesture_uri_;  // the last address a user gesture asked for
};

// The application: it owns the web context shared by the windows, the windows themselves and the
// table of plugin commands. A page's call enters at on_message, goes through dispatch to a plugin
// handler or the app's own commands, and comes back through the Reply; emit sends events the other
// way. post carries work from other threads to the main one, where the GTK and WebKit state is
// used.
class GtkApp final : public App {
public:
    explicit GtkApp(AppOptions o) : opt_(std::move(o)) {
        // The object must be built on the thread that later runs the GTK loop, since
        // on_main_thread and build_window compare against this id.
        main_thread_ = std::this_thread::get_id();
        // With a data directory, site data goes to its data and cache subdirectories; with none,
        // the ephemeral manager keeps nothing on disk after the process ends.
        const char* base = opt_.web_data_dir ? opt_.web_data_dir->c_str() : nullptr;
        std::string data = base ? std::string(base) + "/data" : std::string();
        std::string cache = base ? std::string(base) + "/cache" : std::string();
        data_manager_ = base ? webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                               "base-cache-directory", cache.c_str(), nullptr)
                             : webkit_website_data_manager_new_ephemeral();
        context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
        webkit_web_context_register_uri_scheme(context_, "wykapp", &GtkApp::on_scheme_request, this, nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
        // Marked secure so that our pages count as a secure context, which web features such as
        // media capture demand; marked for CORS so that requests to this scheme may follow the
        // CORS rules.
        webkit_security_manager_register_uri_scheme_as_secure(sm, "wykapp");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "wykapp");
        if (opt_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
        }
        g_signal_connect(context_, "download-started", G_CALLBACK(&GtkApp::on_download_started), this);
        // The built-in plugin commands go in first, so an app that registers the same name later
        // replaces the built-in handler.
        install_builtin_plugins();
    }

    // ---- AppHandle ----
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override { emit_impl("", event, payload); }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
        emit_impl(std::string(label), event, payload);
    }
    // Runs fn once on the main thread. A call from another thread queues it for the main loop; a
    // call on the main thread can run it before post returns, so code after the call must not rely
    // on fn still being to come. The function is boxed on the heap because GLib carries a plain
    // pointer, and the last callback frees the box.
    void post(std::function<void()> fn) override {
        auto* boxed = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    void post_after(unsigned ms, std::function<void()> fn) override {
        auto* boxed = new std::function<void()>(std::move(fn));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }
    void run_task(std::function<void()> fn) override { tasks_.run(std::move(fn)); }
    // The map owns the window, so the pointer is good only until the window is destroyed and its
    // entry erased; look it up again by label rather than keeping it.
    Window* window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    Window* build_window(const WindowConfig& config, std::string* error) override;
    // Only records the code and asks the loop to end. run then does the rest in order: on_exit,
    // the windows, a restart if asked for, and the return of the code.
    void exit(int code) override {
        exit_code_ = code;
        post([] { gtk_main_quit(); });
    }
    void restart() override {
        // The flag is set before the loop is told to end, since run reads it after the loop.
        restart_ = true;
        exit(0);
    }
    // Clears every kind of site data over the whole time span, which is what 0 asks WebKit for.
    // The work is asynchronous: done gets no value on success or an error text, and it runs on the
    // main thread. The box has to live from this call until WebKit's callback, which deletes it
    // after use.
    void clear_website_data(std::function<void(std::optional<std::string>)> done) override {
        auto* boxed = new std::function<void(std::optional<std::string>)>(std::move(done));
        post([this, boxed] {
            webkit_website_data_manager_clear(
                data_manager_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer p) {
                    auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(p);
                    GError* err = nullptr;
                    gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err);
                    std::optional<std::string> e;
                    if (!ok) e = err ? err->message : "clearing web view data failed";
                    if (err) g_error_free(err);
                    (*cb)(e);
                    delete cb;
                },
                boxed);
        });
    }

    // ---- App ----
    void register_plugin_command(const std::string& key, PluginHandler h) override { plugins_[key] = std::move(h); }
    const AppOptions& options() const override { return opt_; }

    int run() override {
        // Setup runs before the loop handles any event, so windows exist before an automation
        // session (or anything else) asks for them.
        if (opt_.setup) {
            // A failed setup ends the run with 1 before the loop starts, and on_exit is not
            // called.
            if (auto err = opt_.setup(*this)) {
                log_line("Failed to setup app: " + *err);
                return 1;
            }
        }
        // Ctrl+C and a polite kill leave through the exit path like a quit.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            g_unix_signal_add(sig, +[](gpointer p) -> gboolean {
                static_cast<GtkApp*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            }, this);
        gtk_main();
        if (opt_.on_exit) opt_.on_exit(*this);
        // Windows go before the process ends so web processes are told to quit.
        for (auto& [label, w] : windows_)
            if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
        // The relaunch is asked for last, after on_exit has had its turn and the windows are
        // destroyed; a failure is only logged and leaves the exit code as it was.
        if (restart_ && !relaunch_when_gone(opt_.args)) log_line("the restart could not be started");
        return exit_code_;
    }

private:
    // Builds one script that calls the page's dispatch function with the event name and the
    // payload, then evaluates it in the matching views; an empty target matches every window. The
    // guard before the call makes it a no-op in a document without the bridge. Escaping to ASCII
    // keeps the JSON valid as JavaScript source, and bad UTF-8 in the payload is replaced instead
    // of throwing.
    void emit_impl(std::string target, std::string_view event, const nlohmann::ordered_json& payload) {
        std::string script = "window.__WYK_DISPATCH__&&window.__WYK_DISPATCH__(" +
                             json(std::string(event)).dump(-1, ' ', true) + "," +
                             payload.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + ")";
        post([this, target = std::move(target), script = std::move(script)] {
            for (auto& [label, w] : windows_) {
                // A window whose widget was destroyed can still be in the map, with view_ null.
                if (!w->view_ || (!target.empty() && label != target)) continue;
                webkit_web_view_evaluate_javascript(w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            }
        });
    }

    // Serves a request for our scheme from the app's assets callback. An error text, or no
    // callback at all, becomes a not-found error; an answer becomes a 200 response with its type
    // and, when given, its content security policy.
    static void on_scheme_request(WebKitURISchemeRequest* req, gpointer user) {
        auto* self = static_cast<GtkApp*>(user);
        std::string uri = webkit_uri_scheme_request_get_uri(req);
        auto answer = self->opt_.assets ? self->opt_.assets(uri) : std::variant<AssetAnswer, std::string>("no assets");
        if (auto* err = std::get_if<std::string>(&answer)) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, err->c_str());
            webkit_uri_scheme_request_finish_error(req, e);
            g_error_free(e);
            return;
        }
        auto& a = std::get<AssetAnswer>(answer);
        // WebKit reads the stream after this function has returned, and the stream does not copy
        // the data. The string is therefore moved to the heap and tied to the stream object, which
        // deletes it when the last reference goes; the empty callback leaves the freeing to that.
        auto* bytes = new std::string(std::move(a.bytes));
        GInputStream* stream = g_memory_input_stream_new_from_data(
            bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
        g_object_set_data_full(G_OBJECT(stream), "wyk-bytes", bytes,
                               [](gpointer p) { delete static_cast<std::string*>(p); });
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
        webkit_uri_scheme_response_set_content_type(resp, a.content_type.c_str());
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(h, "Content-Type", a.content_type.c_str());
        soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
        soup_message_headers_append(h, "Access-Control-Allow-Origin", "wykapp://localhost");
        if (a.csp) soup_message_headers_append(h, "Content-Security-Policy", a.csp->c_str());
        // The response takes over h, so only resp and stream are released below.
        webkit_uri_scheme_response_set_http_headers(resp, h);
        webkit_uri_scheme_response_set_status(resp, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
        g_object_unref(stream);
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
        auto* self = static_cast<GtkApp*>(user);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->opt_.app_name.c_str());
        auto v = SemVer::from(self->opt_.version).value_or(SemVer{});
        webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                            static_cast<guint64>(v.patch));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer u) -> WebKitWebView* {
                             // The automation session gets the existing window labelled main, not
                             // a new view; if that window is missing it gets null.
                             auto* app = static_cast<GtkApp*>(u);
                             auto* w = static_cast<WebWindow*>(app->window("main"));
                             return w ? w->view_ : nullptr;
                         }),
                         self);
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        g_signal_connect(download, "decide-destination",
                         G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                             // The folder is the user's download directory, or Downloads in the
                             // home directory when none is configured. The suggested name is cut
                             // to its last component, so a/b.txt is saved as b.txt in that folder.
                             const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
                             std::string folder = dir ? dir : std::string(g_get_home_dir()) + "/Downloads";
                             g_mkdir_with_parents(folder.c_str(), 0700);
                             gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
                             gchar* path = g_build_filename(folder.c_str(), base, nullptr);
                             gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
                             if (uri) webkit_download_set_destination(d, uri);
                             g_free(uri);
                             g_free(path);
                             g_free(base);
                             return TRUE;
                         }),
                         nullptr);
    }

    // Page -> shell messages, from the bridge's own script world in the top frame.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer user) {
        // Checks a message, wraps it in an Invocation and dispatches it. The answer goes back as
        // JSON text, {"ok": value} or {"err": text}, and may come long after this returns and from
        // another thread; so the reply and its script context are referenced here and released in
        // the posted function that delivers the answer.
        auto* w = static_cast<WebWindow*>(user);
        GtkApp* self = w->app_;
        webkit_script_message_reply_ref(reply);
        JSCContext* jsctx = jsc_value_get_context(value);
        g_object_ref(jsctx);
        Reply r([self, reply, jsctx](bool ok, nlohmann::ordered_json v) {
            nlohmann::ordered_json env;
            // An error reaches the page as a string in each case: one that is {"code":1} is sent
            // as its JSON text.
            if (ok) env["ok"] = std::move(v);
            else env["err"] = v.is_string() ? v : nlohmann::ordered_json(v.dump());
            std::string text = env.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            self->post([reply, jsctx, text = std::move(text)] {
                JSCValue* s = jsc_value_new_string(jsctx, text.c_str());
                webkit_script_message_reply_return_value(reply, s);
                g_object_unref(s);
                webkit_script_message_reply_unref(reply);
                g_object_unref(jsctx);
            });
        });
        json msg;
        if (jsc_value_is_string(value)) {
            gchar* raw = jsc_value_to_string(value);
            // With exceptions off, bad JSON gives a discarded value, which is not an object and
            // fails the test below, as does a message that was no string.
            msg = json::parse(raw ? raw : "", nullptr, false);
            g_free(raw);
        }
        // The handler is reachable only from the bridge in the top frame of our own pages, and the secret
        // is the one the current document got, so a message from an earlier document is refused too.
        if (!msg.is_object() || w->doc_secret_.empty() || !msg.contains("secret") || msg["secret"] != w->doc_secret_ ||
            !msg["cmd"].is_string()) {
            r.err("invalid invocation");
            return TRUE;
        }
        bool local = w->doc_local_;
        Invocation inv{msg["cmd"].get<std::string>(), msg.value("args", json::object()), w->label(), r};
        // Handlers call args.value, which throws on anything but an object, so null or an array
        // sent as args becomes an empty object.
        if (!inv.args.is_object()) inv.args = json::object();
        self->dispatch(inv, local);
        return TRUE;
    }

    // Routes by name. For a plugin: name the app's permission callback is asked first, with the
    // window label and whether the document is ours; a text from it is the refusal. Only then is
    // the handler looked up, so an unregistered command that is refused gives the refusal, not the
    // message about support.
    void dispatch(Invocation& inv, bool local) {
        if (inv.name.starts_with("plugin:")) {
            if (opt_.permission) {
                if (auto refusal = opt_.permission(inv.name, inv.window_label, local)) {
                    inv.reply.err(*refusal);
                    return;
                }
            }
            auto it = plugins_.find(inv.name);
            if (it == plugins_.end()) {
                inv.reply.err(inv.name + " is not supported on this platform");
                return;
            }
            it->second(inv);
            return;
        }
        // The application's own commands need one of our pages, like the framework's.
        if (!local) {
            inv.reply.err("Command " + inv.name + " not allowed by ACL");
            return;
        }
        // The callback returns false for a name it does not know, and then this line has to
        // answer, or the page's call would wait without end.
        if (!opt_.commands || !opt_.commands(inv)) inv.reply.err("Command " + inv.name + " not found");
    }

    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer user) {
        // Shows the page's alert, confirm and leave-page questions as modal GTK dialogs.
        // gtk_dialog_run runs a loop of its own, so timers and posted functions go on while the
        // page waits for the answer. Closing the dialog by other means than OK counts as no.
        auto* w = static_cast<WebWindow*>(user);
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM &&
            type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
            return FALSE;  // prompt(): WebKit's own dialog
        bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
        // The message is passed as an argument to %s, since as the format itself a percent sign in
        // it would be interpreted.
        GtkWidget* d = gtk_message_dialog_new(w->win_, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                              confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                              webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(d), w->app_->opt_.product_name.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        int resp = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, resp == GTK_RESPONSE_OK);
        (void)view;
        return TRUE;
    }

    // Windows stay on our pages: a top-level load of anything else is stopped, and opens in the system
    // browser only when a user gesture asked for it. Frames may show other pages.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer user) {
        // TRUE means the decision was made here, FALSE leaves it to WebKit's default. A clicked
        // link to another site is settled at the navigation step. Other loads pass that step,
        // because this code can tell a frame from the top document only at the response step,
        // where a top-level load of a foreign page is stopped.
        auto* w = static_cast<WebWindow*>(user);
        auto open_outside = [w](const std::string& uri) {
            if (w->app_->opt_.shell_open_allowed && w->app_->opt_.shell_open_allowed(uri))
                g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
        };
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            std::string uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
            // Downloads (types the view does not show) go to the download folder.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(resp) || is_our_page(uri) ||
                !webkit_response_policy_decision_is_mime_type_supported(resp))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            // The address must be the very one a gesture asked for at the navigation step; a page
            // that sends itself elsewhere without a gesture is stopped and no browser opens. The
            // note is then cleared so that it serves once.
            if (!w->gesture_uri_.empty() && uri == w->gesture_uri_) open_outside(uri);
            w->gesture_uri_.clear();
            return TRUE;
        }
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool gesture = webkit_navigation_action_is_user_gesture(action);
        // about:blank counts as ours only here, for the navigation; is_our_page refuses it, so
        // such a document gets no secret.
        bool ours = is_our_page(uri) || uri == "about:blank";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            if (ours) return FALSE;
            if (gesture && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
                webkit_policy_decision_ignore(decision);
                open_outside(uri);
                return TRUE;
            }
            // Allowed for frames; a top-level load is stopped when its answer arrives.
            w->gesture_uri_ = gesture ? uri : std::string();
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);  // new windows
        // A request for a new window opens none here: an outside address goes to the browser when
        // a gesture asked for it, and the rest is dropped.
        if (!ours && gesture) open_outside(uri);
        return TRUE;
    }

    // Each top-level document gets its own secret; the scripts then carry a fresh one for the next.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer p) {
        // Commit is the point where the new document replaces the old. The secret its scripts were
        // given is next_secret_, which becomes doc_secret_ before install_scripts draws a new one;
        // in the other order messages from the new document would be refused. A document that is
        // not ours leaves doc_secret_ empty, and on_message refuses calls while it is empty.
        auto* w = static_cast<WebWindow*>(p);
        if (ev != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        w->doc_local_ = uri && is_our_page(uri);
        w->doc_secret_ = w->doc_local_ ? w->next_secret_ : std::string();
        w->app_->install_scripts(*w);
    }

    // The services the page may use ("updater", ...): each registered "plugin:<name>|..." once.
    json plugin_names() const {
        json out = json::array();
        for (const auto& [key, h] : plugins_) {
            // The prefix plugin: has 7 characters, so plugin:window|show, with its bar at index
            // 13, gives the 6 characters window.
            std::string name = key.substr(7, key.find('|') - 7);
            // The map is sorted, so the commands of one plugin stand together and a comparison
            // with the last name is enough.
            if (out.empty() || out.back() != name) out.push_back(name);
        }
        return out;
    }

    // Replaces the user scripts with a set that carries a new secret. The old set has to go first,
    // or the next document would run both. Of the two bridge scripts only the one in the bridge's
    // world receives the secret; the one in the page's world gets the label, the origin and the
    // plugin names. They run in the top frame at document start, before the page's own scripts.
    void install_scripts(WebWindow& w) {
        w.next_secret_ = random_hex(16);
        webkit_user_content_manager_remove_all_scripts(w.ucm_);
        std::string origin = json(kOrigin).dump();
        auto add = [&](const std::string& source, const char* world) {
            WebKitUserScript* s = world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                                           nullptr, nullptr)
                                        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(w.ucm_, s);
            webkit_user_script_unref(s);
        };
        add(bridge_world_script(origin, json(w.next_secret_).dump()), kBridgeWorld);
        add(bridge_script(json(w.label()).dump(), origin, plugin_names().dump()), nullptr);
        for (auto& extra : w.config_.init_scripts) add(extra, nullptr);
    }

    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* req, gpointer user) {
        // Microphone, camera, notification and clipboard requests are granted without asking the
        // user, but only while the top document is ours; other kinds and other documents are
        // refused.
        if (static_cast<WebWindow*>(user)->doc_local_ && (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) || WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(req) ||
                      WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(req)))
            webkit_permission_request_allow(req);
        else
            webkit_permission_request_deny(req);
        return TRUE;
    }

    void install_builtin_plugins();

    friend class WebWindow;
    AppOptions opt_;
    std::thread::id main_thread_;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    // Keyed by label. A window enters at the end of build_window and leaves through its destroy
    // handler.
    std::map<std::string, std::unique_ptr<WebWindow>> windows_;
    std::map<std::string, PluginHandler> plugins_;
    int exit_code_ = 0;
    bool restart_ = false;
    int pages_loaded_ = 0;
    TaskRunner tasks_;
};

// Creates the view first, then the window around it, connects the signals and only then starts
// loading the page, so that no event of the first load is missed. On failure it returns null and
// puts the reason in error when given. The result belongs to windows_.
Window* GtkApp::build_window(const WindowConfig& config, std::string* error) {
    if (!on_main_thread()) {
        if (error) *error = "windows are built on the main thread";
        return nullptr;
    }
    if (windows_.count(config.label)) {
        if (error) *error = "a window with the label `" + config.label + "` already exists";
        return nullptr;
    }
    auto w = std::make_unique<WebWindow>(this, config);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The handler exists only in the bridge's script world, so scripts of the page itself cannot
    // post to it directly.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "wyk", kBridgeWorld);
    w->ucm_ = ucm;
    // The first document needs its scripts before the load starts. plugin_names is read here and
    // again at each commit, so plugin commands should be registered before the first window is
    // built.
    install_scripts(*w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, opt_.devtools);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Views after the first share its web process when asked to.
    WebKitWebView* related = nullptr;
    // A related view cannot be controlled by automation, so automation runs use a process per view.
    if (opt_.shared_web_process && !opt_.automation)
        for (auto& [l, other] : windows_)
            if (other->view_) { related = other->view_; break; }
    // A related view takes its web context from the other view, so web-context is passed only when
    // there is none.
    GObject* obj;
    if (related)
        obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                    "settings", settings, "is-controlled-by-automation", opt_.automation, nullptr));
    else
        obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                    "settings", settings, "is-controlled-by-automation", opt_.automation, nullptr));
    // The view now holds its own references to both; w->ucm_ stays usable as long as the view
    // lives.
    g_object_unref(settings);
    g_object_unref(ucm);
    w->view_ = WEBKIT_WEB_VIEW(obj);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->win_ = GTK_WINDOW(win);
    gtk_window_set_title(w->win_, config.title.c_str());
    gtk_window_set_decorated(w->win_, config.decorations);
    gtk_window_set_resizable(w->win_, config.resizable);
    gtk_window_set_keep_above(w->win_, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->win_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->win_, config.skip_taskbar);
    gtk_window_set_accept_focus(w->win_, config.focused);
    gtk_window_set_role(w->win_, config.label.c_str());
    gtk_widget_set_name(win, config.label.c_str());
    int iw = static_cast<int>(config.width), ih = static_cast<int>(config.height);
    gtk_window_set_default_size(w->win_, iw, ih);
    // The same rule as in set_size: a fixed window takes its size from the view's request, not
    // from the default size above.
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view_), iw, ih);
    if (config.min_width && config.min_height && config.resizable) {
        GdkGeometry g{};
        g.min_width = static_cast<int>(*config.min_width);
        g.min_height = static_cast<int>(*config.min_height);
        gtk_window_set_geometry_hints(w->win_, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (config.transparent) {
        // Transparency needs three things: a visual with an alpha channel, set before the window
        // is realized, no background painted by GTK, and a clear background in the view. A screen
        // without such a visual keeps the default one.
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, v);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view_, &clear);
    }
    if (opt_.icon_rgba && opt_.icon_size > 0) {
        // The pixbuf does not copy the pixels and has no function to free them, so icon_rgba must
        // outlive the windows. There are 4 bytes per pixel: a 32-pixel icon has rows of 128 bytes.
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(opt_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, opt_.icon_size,
                                                 opt_.icon_size, opt_.icon_size * 4, nullptr, nullptr);
        gtk_window_set_icon(w->win_, pb);
        g_object_unref(pb);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view_));

    // The handlers get this plain pointer; the object stays put when the unique_ptr moves into the
    // map at the end.
    WebWindow* raw = w.get();
    g_signal_connect(webkit_web_view_get_user_content_manager(raw->view_), "script-message-with-reply-received::wyk", G_CALLBACK(&GtkApp::on_message), raw);
    g_signal_connect(w->view_, "script-dialog", G_CALLBACK(&GtkApp::on_script_dialog), raw);
    g_signal_connect(w->view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), raw);
    g_signal_connect(w->view_, "permission-request", G_CALLBACK(&GtkApp::on_permission_request), raw);
    g_signal_connect(w->view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), raw);
    if (opt_.bench_startup)
        g_signal_connect(w->view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                             if (ev != WEBKIT_LOAD_FINISHED) return;
                             auto* app = static_cast<WebWindow*>(p)->app_;
                             // Start-up benchmark: report once every window's page has loaded, then quit.
                             if (++app->pages_loaded_ == 4) {
                                 log_line("[" + app->opt_.product_name + "] bench: all pages loaded");
                                 app->exit(0);
                             }
                         }),
                         raw);
    g_signal_connect(w->view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                         auto* ww = static_cast<WebWindow*>(p);
                         if (ww->win_) gtk_widget_destroy(GTK_WIDGET(ww->win_));
                     }),
                     raw);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* ww = static_cast<WebWindow*>(p);
                         // From here on the null pointers make the WebWindow's methods report a
                         // destroyed window and make emit_impl skip it.
                         ww->win_ = nullptr;
                         ww->view_ = nullptr;
                         GtkApp* app = ww->app_;
                         std::string label = ww->label();
                         // Forget it once the signal returns.
                         app->post([app, label] {
                             auto it = app->windows_.find(label);
                             if (it != app->windows_.end() && !it->second->win_) app->windows_.erase(it);
                         });
                     }),
                     raw);

    std::string url = "wykapp://localhost/" + config.url;
    webkit_web_view_load_uri(w->view_, url.c_str());
    gtk_widget_show(GTK_WIDGET(w->view_));
    if (config.visible) {
        gtk_widget_show_all(win);
    } else {
        // Realizing creates the native window without showing it, so calls that need a GdkWindow,
        // such as current_monitor, work while it is hidden.
        gtk_widget_realize(win);
    }
    windows_[config.label] = std::move(w);
    return raw;
}

void GtkApp::install_builtin_plugins() {
    // Events: listening is tracked in the page; the shell only checks the permission.
    register_plugin_command("plugin:event|listen", [](Invocation& inv) {
        if (!inv.args.contains("event") || !inv.args["event"].is_string()) return inv.reply.err("missing event name");
        inv.reply.ok(nullptr);
    });
    register_plugin_command("plugin:event|unlisten", [](Invocation& inv) { inv.reply.ok(nullptr); });
    auto valid_event = [](const json& e) {
        if (!e.is_string() || e.get_ref<const std::string&>().empty()) return false;
        for (char c : e.get_ref<const std::string&>())
            if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
        return true;
    };
    register_plugin_command("plugin:event|emit", [this, valid_event](Invocation& inv) {
        if (!valid_event(inv.args.value("event", json()))) return inv.reply.err("invalid event name");
        emit(inv.args["event"].get<std::string>(), inv.args.value("payload", json()));
        inv.reply.ok(nullptr);
    });
    register_plugin_command("plugin:event|emit_to", [this, valid_event](Invocation& inv) {
        if (!valid_event(inv.args.value("event", json()))) return inv.reply.err("invalid event name");
        json target = inv.args.value("target", json());
        // The target may be a label or an object with a label. Anything else gives an empty label,
        // which emit_impl takes as every window.
        std::string label = target.is_string() ? target.get<std::string>()
                            : target.is_object() ? target.value("label", std::string()) : std::string();
        emit_to(label, inv.args["event"].get<std::string>(), inv.args.value("payload", json()));
        inv.reply.ok(nullptr);
    });

    // Window operations act on the calling window unless args.label names another.
    auto on_window = [this](const char* name, std::function<void(WebWindow&, Invocation&)> fn) {
        // The wrapper answers for a missing or destroyed window, so fn runs only with a live win_
        // and need not check it.
        register_plugin_command(std::string("plugin:window|") + name, [this, fn](Invocation& inv) {
            std::string label = inv.args.value("label", inv.window_label);
            auto* w = static_cast<WebWindow*>(window(label));
            if (!w || !w->win_) return inv.reply.err("window not found");
            fn(*w, inv);
        });
    };
    auto done = [](Invocation& inv, WinErr e) { e ? inv.reply.err(*e) : inv.reply.ok(nullptr); };
    auto size_json = [](Size s) { return json{{"width", s.width}, {"height", s.height}}; };
    auto monitor_json = [](const std::optional<Monitor>& m) -> json {
        if (!m) return nullptr;
        return json{{"name", m->name},
                    {"size", {{"width", m->width}, {"height", m->height}}},
                    {"position", {{"x", m->x}, {"y", m->y}}},
                    {"workArea", {{"position", {{"x", m->work_x}, {"y", m->work_y}}},
                                  {"size", {{"width", m->work_width}, {"height", m->work_height}}}}},
                    {"scaleFactor", m->scale}};
    };
    on_window("show", [done](WebWindow& w, Invocation& inv) { done(inv, w.show()); });
    on_window("hide", [done](WebWindow& w, Invocation& inv) { done(inv, w.hide()); });
    on_window("close", [done](WebWindow& w, Invocation& inv) { done(inv, w.close()); });
    on_window("set_focus", [done](WebWindow& w, Invocation& inv) { done(inv, w.set_focus()); });
    on_window("set_always_on_top", [done](WebWindow& w, Invocation& inv) {
        done(inv, w.set_always_on_top(inv.args.value("value", false)));
    });
    // Sizes come as {type: "Logical"|"Physical", data: {width, height}} or as {width, height}.
    auto read_pair = [](const json& args, const char* key, const char* a, const char* b, double& x, double& y,
                        bool& physical) {
        // {type, data: {...}}, {Logical: {...}} / {Physical: {...}}, or the pair itself.
        json v = args.value(key, json());
        // {type: "Physical", data: {width: 800, height: 600}}, {Physical: {width: 800, height:
        // 600}} and the plain {width: 800, height: 600} give the same pair. The plain form leaves
        // physical as the caller set it, so each caller chooses its default by what it passes in.
        if (v.is_object() && v.contains("data")) {
            physical = v.value("type", std::string("Logical")) == "Physical";
            v = v["data"];
        } else if (v.is_object() && (v.contains("Logical") || v.contains("Physical"))) {
            physical = v.contains("Physical");
            v = physical ? v["Physical"] : v["Logical"];
        }
        // v is a local copy, so the null that indexing adds for a missing key harms nothing; null
        // is no number, and the pair is refused.
        if (!v.is_object() || !v[a].is_number() || !v[b].is_number()) return false;
        x = v[a].get<double>();
        y = v[b].get<double>();
        return true;
    };
    on_window("set_size", [read_pair, done](WebWindow& w, Invocation& inv) {
        double x, y;
        bool phys = false;
        if (!read_pair(inv.args, "value", "width", "height", x, y, phys)) return inv.reply.err("invalid size");
        // set_size takes logical pixels, so only a physical pair is divided: 800 by 600 at scale 2
        // becomes 400 by 300. A plain pair counts as logical.
        double s = phys ? w.scale_factor() : 1.0;
        done(inv, w.set_size(x / s, y / s));
    });
    on_window("set_position", [read_pair, done](WebWindow& w, Invocation& inv) {
        double x, y;
        bool phys = true;
        if (!read_pair(inv.args, "value", "x", "y", x, y, phys)) return inv.reply.err("invalid position");
        // The reverse of set_size: positions go to the window in physical pixels, and a plain pair
        // counts as physical. A logical x of 100 at scale 2 becomes 200, which set_position
        // divides back to 100 for GTK.
        double s = phys ? 1.0 : w.scale_factor();
        done(inv, w.set_position(static_cast<int>(x * s), static_cast<int>(y * s)));
    });
    on_window("is_visible", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_visible()); });
    on_window("is_focused", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_focused()); });
    on_window("is_minimized", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_minimized()); });
    on_window("is_maximized", [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_is_maximized(w.win_))); });
    on_window("is_decorated", [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_get_decorated(w.win_))); });
    on_window("is_resizable", [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_get_resizable(w.win_))); });
    on_window("is_always_on_top", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.config_.always_on_top); });
    on_window("is_fullscreen", [](WebWindow&, Invocation& inv) { inv.reply.ok(false); });
    on_window("is_enabled", [](WebWindow&, Invocation& inv) { inv.reply.ok(true); });
    on_window("is_closable", [](WebWindow&, Invocation& inv) { inv.reply.ok(true); });
    on_window("is_maximizable", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.config_.resizable); });
    on_window("is_minimizable", [](WebWindow&, Invocation& inv) { inv.reply.ok(true); });
    on_window("title", [](WebWindow& w, Invocation& inv) {
        const char* t = gtk_window_get_title(w.win_);
        inv.reply.ok(std::string(t ? t : ""));
    });
    on_window("theme", [](WebWindow&, Invocation& inv) {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        inv.reply.ok(dark ? "dark" : "light");
    });
    on_window("scale_factor", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.scale_factor()); });
    on_window("inner_size", [size_json](WebWindow& w, Invocation& inv) { inv.reply.ok(size_json(w.inner_size())); });
    on_window("outer_size", [size_json](WebWindow& w, Invocation& inv) { inv.reply.ok(size_json(w.outer_size())); });
    auto pos = [](WebWindow& w, Invocation& inv) {
        auto p = w.outer_position();
        inv.reply.ok(json{{"x", p.x}, {"y", p.y}});
    };
    on_window("outer_position", pos);
    on_window("inner_position", pos);
    on_window("current_monitor", [monitor_json](WebWindow& w, Invocation& inv) { inv.reply.ok(monitor_json(w.current_monitor())); });
    on_window("primary_monitor", [monitor_json](WebWindow& w, Invocation& inv) { inv.reply.ok(monitor_json(w.primary_monitor())); });
    on_window("available_monitors", [](WebWindow&, Invocation& inv) {
        json out = json::array();
        GdkDisplay* d = gdk_display_get_default();
        for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
            auto m = WebWindow::to_monitor(gdk_display_get_monitor(d, i));
            if (m) out.push_back({{"name", m->name}, {"size", {{"width", m->width}, {"height", m->height}}},
                                  {"position", {{"x", m->x}, {"y", m->y}}}, {"scaleFactor", m->scale}});
        }
        inv.reply.ok(out);
    });
    on_window("cursor_position", [](WebWindow&, Invocation& inv) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        int x = 0, y = 0;
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        inv.reply.ok(json{{"x", x}, {"y", y}});
    });
    on_window("get_all_windows", [this](WebWindow&, Invocation& inv) {
        json out = json::array();
        for (auto& [l, w] : windows_) if (w->win_) out.push_back(l);
        inv.reply.ok(out);
    });
    on_window("start_dragging", [](WebWindow& w, Invocation& inv) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = gdk_display_get_default_seat(d);
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        // Hands the move to the window manager as if the primary button had been pressed at the
        // pointer's place; the answer goes out without waiting for the move to end.
        gtk_window_begin_move_drag(w.win_, 1, x, y, GDK_CURRENT_TIME);
        inv.reply.ok(nullptr);
    });
    on_window("internal_toggle_maximize", [](WebWindow& w, Invocation& inv) {
        if (gtk_window_get_resizable(w.win_)) {
            if (gtk_window_is_maximized(w.win_)) gtk_window_unmaximize(w.win_); else gtk_window_maximize(w.win_);
        }
        inv.reply.ok(nullptr);
    });

    // File and folder pickers.
    register_plugin_command("plugin:dialog|open", [this](Invocation& inv) {
        json o = inv.args.value("options", inv.args);
        bool dir = o.value("directory", false);
        bool multiple = o.value("multiple", false);
        auto* w = static_cast<WebWindow*>(window(inv.window_label));
        GtkFileChooserNative* fc = gtk_file_chooser_native_new(
            o.value("title", std::string(dir ? "Choose a folder" : "Choose a file")).c_str(), w ? w->win_ : nullptr,
            dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(fc), multiple);
        if (o.contains("defaultPath") && o["defaultPath"].is_string())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fc), o["defaultPath"].get<std::string>().c_str());
        if (o.contains("filters") && o["filters"].is_array()) {
            for (auto& f : o["filters"]) {
                GtkFileFilter* ff = gtk_file_filter_new();
                gtk_file_filter_set_name(ff, f.value("name", std::string("Files")).c_str());
                // Extensions come without the dot: png becomes the pattern *.png.
                for (auto& ext : f.value("extensions", json::array()))
                    if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(fc), ff);
            }
        }
        // This waits in a nested loop, so other calls and events are served while the dialog is
        // open; the page's own call is answered once it closes.
        int resp = gtk_native_dialog_run(GTK_NATIVE_DIALOG(fc));
        json result = nullptr;
        if (resp == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(fc));
            json list = json::array();
            for (GSList* l = files; l; l = l->next) {
                list.push_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
            // With multiple the page gets an array, even for one file; otherwise it gets the first
            // path as a string. Cancelling leaves null in both cases.
            result = multiple ? list : (list.empty() ? json(nullptr) : list[0]);
        }
        g_object_unref(fc);
        inv.reply.ok(result);
    });

    register_plugin_command("plugin:shell|open", [this](Invocation& inv) {
        // A missing path becomes an empty text and goes through the same check. Without a
        // shell_open_allowed callback nothing is opened.
        std::string target = inv.args.value("path", std::string());
        if (!opt_.shell_open_allowed || !opt_.shell_open_allowed(target))
            return inv.reply.err("Scoped shell IO error: Not allowed to open path " + target);
        GError* err = nullptr;
        if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
            std::string m = err ? err->message : "failed to open";
            if (err) g_error_free(err);
            return inv.reply.err(m);
        }
        inv.reply.ok(nullptr);
    });

    register_plugin_command("plugin:notification|is_permission_granted", [](Invocation& inv) { inv.reply.ok(true); });
    register_plugin_command("plugin:notification|request_permission", [](Invocation& inv) { inv.reply.ok("granted"); });
    register_plugin_command("plugin:notification|permission_state", [](Invocation& inv) { inv.reply.ok("granted"); });
    register_plugin_command("plugin:notification|notify", [this](Invocation& inv) {
        json o = inv.args.value("options", inv.args);
        std::string title = o.value("title", opt_.product_name);
        std::string body = o.value("body", std::string());
        // The desktop notification service over D-Bus; no notification daemon is not an error.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) {
            // The two empty containers stand for no action buttons and no hints. g_variant_new
            // consumes both builders, so they are not cleared here. In the message, 0 means a new
            // notification rather than a replacement, and -1 leaves the display time to the
            // service.
            GVariantBuilder actions, hints;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify",
                                   g_variant_new("(susssasa{sv}i)", opt_.product_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                                 &actions, &hints, -1),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        inv.reply.ok(nullptr);
    });
    // The stored handler is copied, so this must come after notify is registered; before that, the
    // lookup would add an empty handler.
    register_plugin_command("plugin:notification|show", plugins_["plugin:notification|notify"]);

    register_plugin_command("plugin:process|exit", [this](Invocation& inv) {
        int code = inv.args.value("code", 0);
        // Answered before the exit, since the loop that carries the answer is about to end.
        inv.reply.ok(nullptr);
        exit(code);
    });
    register_plugin_command("plugin:app|version", [this](Invocation& inv) { inv.reply.ok(opt_.version); });
    register_plugin_command("plugin:app|name", [this](Invocation& inv) { inv.reply.ok(opt_.product_name); });
    register_plugin_command("plugin:app|identifier", [this](Invocation& inv) { inv.reply.ok(opt_.identifier); });
}

}  // namespace

// Must be called on the thread that will call run, because the constructor records that thread as
// the main one.
std::unique_ptr<App> create_gtk_app(AppOptions options) { return std::make_unique<GtkApp>(std::move(options)); }

}  // namespace wyk::fw
