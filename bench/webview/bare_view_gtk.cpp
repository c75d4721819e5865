// A bare WebKitGTK view for the invoke benchmark: one script-message handler that answers at once, on a
// page that does nothing else, so the same round trips can be timed without the app around them. It is
// driven like the app: WebKitWebDriver starts it (with --automation) and the benchmark makes the calls.
#include <webkit2/webkit2.h>

namespace {

// `window.roundTrip()` answers the way the app's bridge does: a promise of the handler's reply.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
window.roundTrip = () => window.webkit.messageHandlers.bare.postMessage('get_platform');
</script></body></html>)";

WebKitWebView* g_view = nullptr;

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

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    // as the app does for benchmarks: the folder of the extension that times the page's tasks
    if (const char* dir = g_getenv("WYK_BENCH_WEB_EXTENSIONS"))
        webkit_web_context_set_web_extensions_directory(context, dir);
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_call), nullptr);
    // as the app's views are set up
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                          "settings", settings, "is-controlled-by-automation", TRUE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(g_view, kPage, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
