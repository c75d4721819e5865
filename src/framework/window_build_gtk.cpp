// Building a window: its web view with the bridge's content manager and settings, the toplevel and
// the signals that tie them to the app.
#include "app_core.h"
#include "bridge_script.h"
#include "gtk_app.h"
#include "web_process_env.h"

#include <cstdlib>

namespace wyk::fw::gtk {

using json = nlohmann::json;

Window* GtkApp::build_window(const WindowConfig& config, std::string* error) {
    if (!on_main_thread()) {
        if (error) *error = "windows are built on the main thread";
        return nullptr;
    }
    if (windows_.count(config.label)) {
        if (error) *error = "a window with the label `" + config.label + "` already exists";
        return nullptr;
    }
    startup_mark(config.label + " build");
    // WebKit starts its network and web processes while the view is made and its page asked for. Only
    // while starting: later the environment may be read by other threads (and a window made then
    // shares the running web process, or gets one with the libraries as installed).
    ScopedEnvironment web_process_env(starting_ ? web_process_variables_here()
                                                : std::vector<std::pair<std::string, std::string>>{});
    auto w = std::make_unique<WebWindow>(this, config);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "wyk", kBridgeWorld);
    w->ucm_ = ucm;
    install_scripts(*w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, opt_.devtools);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    // Test runs may swap the capture devices for WebKit's mock camera and microphone.
    if (opt_.automation && g_getenv("WYK_MOCK_CAPTURE")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Views after the first share its web process when asked to.
    WebKitWebView* related = nullptr;
    // A related view cannot be controlled by automation, so automation runs use a process per view.
    if (opt_.shared_web_process && !opt_.automation)
        for (auto& [l, other] : windows_)
            if (other->view_) {
                related = other->view_;
                break;
            }
    // Spoken answers start without a click: our views only ever show our own pages.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    GObject* obj;
    if (related)
        obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                    "settings", settings, "is-controlled-by-automation", opt_.automation,
                                    "website-policies", policies, nullptr));
    else
        obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                    "settings", settings, "is-controlled-by-automation", opt_.automation,
                                    "website-policies", policies, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(ucm);
    w->view_ = WEBKIT_WEB_VIEW(obj);
    startup_mark(config.label + " view made");

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->win_ = GTK_WINDOW(win);
    gtk_window_set_title(w->win_, config.title.c_str());
    gtk_window_set_decorated(w->win_, config.decorations);
    // A window the user may not resize is held by its size limits (hold_size), never by the toolkit's
    // fixed-size mode, which follows the page's laid-out size and so never lets the window shrink.
    gtk_window_set_resizable(w->win_, TRUE);
    gtk_window_set_keep_above(w->win_, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w->win_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(w->win_, config.skip_taskbar);
    gtk_window_set_accept_focus(w->win_, config.focused);
    gtk_window_set_focus_on_map(w->win_, config.focus_on_show);
    gtk_window_set_role(w->win_, config.label.c_str());
    gtk_widget_set_name(win, config.label.c_str());
    int iw = static_cast<int>(config.width), ih = static_cast<int>(config.height);
    gtk_window_set_default_size(w->win_, iw, ih);
    w->hold_size({iw, ih});
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, v);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view_, &clear);
    }
    if (opt_.icon_rgba && opt_.icon_size > 0) {
        GdkPixbuf* pb = gdk_pixbuf_new_from_data(opt_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, opt_.icon_size,
                                                 opt_.icon_size, opt_.icon_size * 4, nullptr, nullptr);
        gtk_window_set_icon(w->win_, pb);
        g_object_unref(pb);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view_));

    WebWindow* raw = w.get();
    g_signal_connect(webkit_web_view_get_user_content_manager(raw->view_), "script-message-with-reply-received::wyk",
                     G_CALLBACK(&GtkApp::on_message), raw);
    g_signal_connect(w->view_, "script-dialog", G_CALLBACK(&GtkApp::on_script_dialog), raw);
    g_signal_connect(w->view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), raw);
    g_signal_connect(w->view_, "permission-request", G_CALLBACK(&GtkApp::on_permission_request), raw);
    g_signal_connect(w->view_, "context-menu", G_CALLBACK(&GtkApp::on_context_menu), raw);
    if (opt_.quit_key) {
        GtkAccelGroup* keys = gtk_accel_group_new();
        GClosure* quit = g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                       gpointer p) -> gboolean {
                                            static_cast<GtkApp*>(p)->exit(0);
                                            return TRUE;
                                        }),
                                        this, nullptr);
        gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit);
        gtk_window_add_accel_group(w->win_, keys);
        g_object_unref(keys);
    }
    g_signal_connect(w->view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), raw);
    attach_file_drop(raw);
    attach_key_hold(raw);
    if (opt_.bench_startup) {
        g_signal_connect(w->view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                             auto* ww = static_cast<WebWindow*>(p);
                             auto* app = ww->app_;
                             if (ev == WEBKIT_LOAD_COMMITTED) startup_mark(ww->label() + " committed");
                             if (ev != WEBKIT_LOAD_FINISHED) return;
                             startup_mark(ww->label() + " loaded");
                             // Start-up benchmark: report once every window's page has loaded, then quit
                             // (or stay, for the memory benchmark, with WYK_BENCH_STAY set).
                             if (++app->pages_loaded_ == 4) {
                                 log_line("[" + app->opt_.product_name + "] bench: all pages loaded");
                                 if (!std::getenv("WYK_BENCH_STAY")) app->exit(0);
                             }
                         }),
                         raw);
        // The view's first frame after its page committed: the first paint the user can see.
        g_signal_connect_after(w->view_, "draw", G_CALLBACK(+[](GtkWidget* view, cairo_t*, gpointer p) -> gboolean {
                                   auto* ww = static_cast<WebWindow*>(p);
                                   if (!g_object_get_data(G_OBJECT(view), "wyk-painted") &&
                                       !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) {
                                       g_object_set_data(G_OBJECT(view), "wyk-painted", GINT_TO_POINTER(1));
                                       startup_mark(ww->label() + " painted");
                                   }
                                   return FALSE;
                               }),
                               raw);
    }
    g_signal_connect(w->view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer p) {
                         auto* ww = static_cast<WebWindow*>(p);
                         if (ww->win_) gtk_widget_destroy(GTK_WIDGET(ww->win_));
                     }),
                     raw);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                         auto* ww = static_cast<WebWindow*>(p);
                         ww->win_ = nullptr;
                         ww->view_ = nullptr;
                         release_held_keys(ww);  // drops them, and the timer that would name this window
                         GtkApp* app = ww->app_;
                         std::string label = ww->label();
                         // Forget it once the signal returns.
                         const bool closed = !app->exiting_;
                         app->post([app, label, closed] {
                             auto it = app->windows_.find(label);
                             if (it != app->windows_.end() && !it->second->win_) app->windows_.erase(it);
                             if (closed && app->opt_.on_window_closed) app->opt_.on_window_closed(*app, label);
                         });
                     }),
                     raw);

    std::string url = "wykapp://localhost/" + config.url;
    webkit_web_view_load_uri(w->view_, url.c_str());
    startup_mark(config.label + " page asked for");
    gtk_widget_show(GTK_WIDGET(w->view_));
    if (config.visible) {
        gtk_widget_show_all(win);
    } else {
        gtk_widget_realize(win);
    }
    startup_mark(config.label + " window up");
    windows_[config.label] = std::move(w);
    return raw;
}

}  // namespace wyk::fw::gtk
