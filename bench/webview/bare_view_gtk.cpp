// A bare WebKitGTK view for the invoke benchmark: one script-message handler that answers at once, on a
// page that does nothing else, so the same round trips can be timed without the app around them. It is
// driven like the app (WebKitWebDriver starts it with --automation); without that flag it runs the calls
// itself and prints the figures.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

namespace {

// `window.roundTrip()` answers the way the app's bridge does: a promise of the handler's reply.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
window.roundTrip = () => window.webkit.messageHandlers.bare.postMessage('get_platform');
if (!navigator.webdriver) (async () => {
  for (let i = 0; i < 50; i++) await window.roundTrip();
  const out = [];
  for (let i = 0; i < 200; i++) {
    const t = performance.now();
    for (let k = 0; k < 20; k++) await window.roundTrip();
    out.push((performance.now() - t) / 20);
  }
  out.sort((a, b) => a - b);
  document.title = 'done median ' + out[100].toFixed(2) + ' ms, p99 ' + out[198].toFixed(2) + ' ms';
})();
</script></body></html>)";

WebKitWebView* g_view = nullptr;
bool g_automation = false;

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "linux");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "wyk");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

void on_title(GObject* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (g_automation || !title || std::string_view(title).substr(0, 5) != "done ") return;
    std::printf("bare view round trip: %s\n", title + 5);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    g_automation = argc > 1 && std::string_view(argv[1]) == "--automation";
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    if (g_automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_call), nullptr);
    // as the app's views are set up
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                          "settings", settings, "is-controlled-by-automation", g_automation, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(g_view, "notify::title", G_CALLBACK(on_title), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(g_view, kPage, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
