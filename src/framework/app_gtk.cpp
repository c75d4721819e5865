// The application on GTK: the web context and its data, the asset scheme, the app handle (posting to
// the main loop, exit and restart) and the main loop itself.
#include "app_core.h"
#include "gtk_app.h"
#include "relaunch.h"
#include "semver.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>

namespace wyk::fw::gtk {

using json = nlohmann::json;

GtkApp::GtkApp(AppOptions o) : opt_(std::move(o)) {
    main_thread_ = std::this_thread::get_id();
    const char* base = opt_.web_data_dir ? opt_.web_data_dir->c_str() : nullptr;
    std::string data = base ? std::string(base) + "/data" : std::string();
    std::string cache = base ? std::string(base) + "/cache" : std::string();
    data_manager_ = base ? webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                           cache.c_str(), nullptr)
                         : webkit_website_data_manager_new_ephemeral();
    // Idle pages give back what they do not need: past about 100 MB WebKit drops its caches and collects
    // garbage at each check. Its critical relief (past about 400 MB) also throws away compiled scripts and
    // resolved styles, which held a page for 130-170 ms at every check; the four windows' shared process
    // sits at about 150 MB, and set that low it got the critical relief every time while giving back no
    // more than the ordinary one.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1024);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.1);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.4);
    // Checked every two minutes. A page over the conservative threshold (most are, once loaded) gets a
    // collection at every check, which held its scripts (and the bridge's answers) for 20-45 ms each
    // time when checked every 2 s; and each check reads the process's whole memory map on the page's
    // thread: 30-40 ms every 15 s for a page streaming a long answer when set to 30 s.
    webkit_memory_pressure_settings_set_poll_interval(pressure, 120.0);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    if (opt_.web_extensions_dir)
        webkit_web_context_set_web_extensions_directory(context_, opt_.web_extensions_dir->c_str());
    webkit_web_context_register_uri_scheme(context_, "wykapp", &GtkApp::on_scheme_request, this, nullptr);
    // A small in-memory resource cache: the four windows load the same page, and with it their documents
    // share one copy of the parsed style sheet and of the scripts' source instead of four (8 MB less for
    // four idle windows, and the utility windows load their page from it).
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, "wykapp");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "wykapp");
    if (opt_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
    }
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkApp::on_download_started), this);
    // The pages follow the language the user set for the session, also where its locale is not installed
    // (the toolkit then falls back to C and would report English).
    if (!opt_.preferred_languages.empty()) {
        std::vector<const char*> langs;
        for (const auto& l : opt_.preferred_languages) langs.push_back(l.c_str());
        langs.push_back(nullptr);
        webkit_web_context_set_preferred_languages(context_, langs.data());
    }
    install_builtin_plugins();
}

// ---- AppHandle ----
void GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) { emit_impl("", event, payload); }
void GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    emit_impl(std::string(label), event, payload);
}
void GtkApp::post(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
bool GtkApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
void GtkApp::post_after(unsigned ms, std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
void GtkApp::run_task(std::function<void()> fn) { tasks_.run(std::move(fn)); }
Window* GtkApp::window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
}
void GtkApp::exit(int code) {
    exit_code_ = code;
    post([] { gtk_main_quit(); });
}
void GtkApp::restart() {
    restart_ = true;
    exit(0);
}
void GtkApp::clear_website_data(std::function<void(std::optional<std::string>)> done) {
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
void GtkApp::register_plugin_command(const std::string& key, PluginHandler h) { plugins_[key] = std::move(h); }
const AppOptions& GtkApp::options() const { return opt_; }

int GtkApp::run() {
    // Setup runs before the loop handles any event, so windows exist before an automation
    // session (or anything else) asks for them.
    if (opt_.setup) {
        if (auto err = opt_.setup(*this)) {
            log_line("Failed to setup app: " + *err);
            return 1;
        }
    }
    starting_ = false;
    // Ctrl+C and a polite kill leave through the exit path like a quit.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(
            sig,
            +[](gpointer p) -> gboolean {
                static_cast<GtkApp*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            },
            this);
    if (invoke_trace_on()) {
        // Where the main loop was busy, from the end of one wait to the start of the next.
        static GPollFunc wait = g_main_context_get_poll_func(nullptr);
        static gint64 woke = 0;
        g_main_context_set_poll_func(nullptr, [](GPollFD* fds, guint n, gint timeout) -> gint {
            gint64 now = g_get_monotonic_time();
            if (woke && now - woke > 1000) invoke_trace_busy(woke, now - woke);
            gint r = wait(fds, n, timeout);
            woke = g_get_monotonic_time();
            return r;
        });
    }
    gtk_main();
    exiting_ = true;
    if (opt_.on_exit) opt_.on_exit(*this);
    // Windows go before the process ends so web processes are told to quit.
    for (auto& [label, w] : windows_)
        if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
    if (restart_ && !relaunch_when_gone(opt_.args)) log_line("the restart could not be started");
    return exit_code_;
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* req, gpointer user) {
    auto* self = static_cast<GtkApp*>(user);
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    // Start-up benchmark: a view's first request is the moment its web process is up and asks for the page.
    if (self->opt_.bench_startup) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
        if (view && !g_object_get_data(G_OBJECT(view), "wyk-requested")) {
            g_object_set_data(G_OBJECT(view), "wyk-requested", GINT_TO_POINTER(1));
            for (auto& [label, w] : self->windows_)
                if (w->view_ == view) startup_mark(label + " page requested");
        }
    }
    auto answer = self->opt_.assets ? self->opt_.assets(uri) : std::variant<AssetAnswer, std::string>("no assets");
    if (auto* err = std::get_if<std::string>(&answer)) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, err->c_str());
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        return;
    }
    auto& a = std::get<AssetAnswer>(answer);
    auto* bytes = new std::string(std::move(a.bytes));
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "wyk-bytes", bytes,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(resp, a.content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", a.content_type.c_str());
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(h, "Access-Control-Allow-Origin", "wykapp://localhost");
    if (a.csp) soup_message_headers_append(h, "Content-Security-Policy", a.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(resp, h);
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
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
                         auto* app = static_cast<GtkApp*>(u);
                         auto* w = static_cast<WebWindow*>(app->window("main"));
                         return w ? w->view_ : nullptr;
                     }),
                     self);
}

void GtkApp::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination",
                     G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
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

}  // namespace wyk::fw::gtk

namespace wyk::fw {

std::unique_ptr<App> create_gtk_app(AppOptions options) { return std::make_unique<gtk::GtkApp>(std::move(options)); }

}  // namespace wyk::fw
