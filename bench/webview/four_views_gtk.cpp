// The start-up, memory and idle benchmarks' reference: a bare GTK program with four WebKitGTK windows
// sharing one web process, each loading a page that does nothing, set up as the app's views are (the first
// window shown, the three others realized and hidden until used). It writes "bench: all pages loaded" on
// stderr once the four pages have loaded, and quits, or stays with --stay (the memory and idle benchmarks
// measure it then; --caret: see kFieldPage). With --shell-gl-steps it keeps Mesa out of its own process as
// the app's shell does; the benchmark adds the shell's library stand-ins through LD_LIBRARY_PATH.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "bench: mark <ms since start> <phase>", as the app's shell writes them
const auto kStart = std::chrono::steady_clock::now();
void mark(const char* phase, int view = -1) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
    if (view < 0)
        std::fprintf(stderr, "bench: mark %.1f ms %s\n", ms, phase);
    else
        std::fprintf(stderr, "bench: mark %.1f ms view %d %s\n", ms, view, phase);
}

constexpr const char* kPage = "<!doctype html><html><body><p>page</p></body></html>";
// With --caret the first window holds a focused text field instead (its caret blinks while the window has
// the keyboard), the idle benchmark's reference for a window left with its caret in a field.
constexpr const char* kFieldPage =
    "<!doctype html><html><body><textarea autofocus></textarea>"
    "<script>document.querySelector('textarea').focus()</script></body></html>";
int g_loaded = 0;
bool g_stay = false;
bool g_caret = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer view) {
    if (event == WEBKIT_LOAD_COMMITTED) mark("committed", GPOINTER_TO_INT(view));
    if (event != WEBKIT_LOAD_FINISHED) return;
    mark("loaded", GPOINTER_TO_INT(view));
    if (++g_loaded < 4) return;
    std::fprintf(stderr, "bench: all pages loaded\n");
    if (!g_stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    // GTK's GL probe and the web context's EGL display turned off for those two steps only; the web
    // process sees the environment as it was
    bool shell_gl_steps = false;
    for (int i = 1; i < argc; ++i) {
        shell_gl_steps = shell_gl_steps || std::strcmp(argv[i], "--shell-gl-steps") == 0;
        g_stay = g_stay || std::strcmp(argv[i], "--stay") == 0;
        g_caret = g_caret || std::strcmp(argv[i], "--caret") == 0;
    }
    if (shell_gl_steps) setenv("GDK_GL", "disable", 1);
    gtk_init(&argc, &argv);
    mark("gtk initialised");
    if (shell_gl_steps) {
        unsetenv("GDK_GL");
        setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1);
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    if (shell_gl_steps) unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    mark("web context created");
    WebKitWebView* first = nullptr;
    const int sizes[4][2] = {{1200, 800}, {680, 72}, {360, 480}, {360, 200}};
    for (int i = 0; i < 4; ++i) {
        // the first view's web process serves the others
        auto* view = first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings",
                                                          settings, nullptr))
                           : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                          settings, nullptr));
        if (!first) first = view;
        mark("view made", i);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), sizes[i][0], sizes[i][1]);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(i));
        webkit_web_view_load_html(view, i == 0 && g_caret ? kFieldPage : kPage, "http://localhost/");
        mark("page asked for", i);
        gtk_widget_show(GTK_WIDGET(view));
        if (i == 0)
            gtk_widget_show_all(window);
        else
            gtk_widget_realize(window);
        mark("window up", i);
    }
    g_object_unref(settings);
    gtk_main();
    return 0;
}
