// Benchmarks' web process extension: the page's main-thread tasks, as the web process's main loop sees them.
// WebKit runs a page's work (scripts, timers, messages, each frame it draws) as sources of the process's
// GLib main loop, so the time between two of the loop's waits is one stretch of tasks the page could not
// break into. Each stretch of 10 ms or more goes to the file named by WYK_BENCH_TASK_LOG as a line
// "<process id> <start, ms since the epoch> <length, ms>", after a line "<process id> loaded". Loaded only
// when a benchmark asks for it (WYK_BENCH_WEB_EXTENSIONS names this library's folder).
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>

namespace {

GPollFunc g_wait = nullptr;
gint64 g_woke = 0;       // monotonic, µs: when the loop last stopped waiting
gint64 g_woke_real = 0;  // the wall clock at the same moment
FILE* g_task_log = nullptr;

gint timed_poll(GPollFD* fds, guint n, gint timeout) {
    const gint64 now = g_get_monotonic_time();
    if (g_woke && now - g_woke >= 10000) {
        std::fprintf(g_task_log, "%d %.3f %.3f\n", static_cast<int>(getpid()), g_woke_real / 1000.0,
                     (now - g_woke) / 1000.0);
        std::fflush(g_task_log);
    }
    const gint r = g_wait(fds, n, timeout);
    g_woke = g_get_monotonic_time();
    g_woke_real = g_get_real_time();
    return r;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    const char* path = g_getenv("WYK_BENCH_TASK_LOG");
    if (!path || !(g_task_log = std::fopen(path, "a"))) return;
    GMainContext* main = g_main_context_default();
    g_wait = g_main_context_get_poll_func(main);
    g_main_context_set_poll_func(main, timed_poll);
    std::fprintf(g_task_log, "%d loaded\n", static_cast<int>(getpid()));
    std::fflush(g_task_log);
}
