/*
 * Opens an address in a browser or in the desktop's default program, and reports the outcome once
 * through a callback. One function turns the user's choice and $BROWSER into an ordered list of
 * commands, where an empty command stands for the default handler. The other tries them in order
 * until one starts. A started child is then watched for a short grace time, so an early failure
 * can still be reported; this needs a running GLib main loop.
 */
#include "browser.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/wait.h>

#include <cstring>
#include <sstream>

namespace wyk::platform {
namespace {

bool is_web_address(const std::string& address) {
    auto starts = [&](const char* p) { return g_ascii_strncasecmp(address.c_str(), p, std::strlen(p)) == 0; };
    return starts("http://") || starts("https://");
}

// One $BROWSER entry as a program and its arguments (split at blanks; no shell is involved).
std::vector<std::string> browser_entry(const std::string& entry, const std::string& address) {
    // %s becomes the address and %% a single percent sign, anywhere in a word. The entry "open
    // --url=%s" gives two arguments, while plain "open" gets the address appended as its second.
    std::vector<std::string> argv;
    std::istringstream words(entry);
    bool placed = false;
    for (std::string w; words >> w;) {
        std::string arg;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == 's') {
                // The inserted address is neither split nor scanned again, so blanks or percent
                // signs in it stay within one argument.
                arg += address;
                placed = true;
                ++i;
            } else if (w[i] == '%' && i + 1 < w.size() && w[i + 1] == '%') {
                arg += '%';
                ++i;
            } else {
                arg += w[i];
            }
        }
        argv.push_back(std::move(arg));
    }
    // A blank entry stays empty here, and the caller drops it; with the address appended, the
    // address itself would be run as a program.
    if (!argv.empty() && !placed) argv.push_back(address);
    return argv;
}

// One launch: `done` is told once; the child is reaped whenever it ends.
struct Launch {
    LaunchDone done;
    std::string program;
    guint timer = 0;
    bool told = false;
    bool exited = false;

    // The first outcome wins. The timer is removed so that it can't fire after the child's exit
    // has freed this object.
    void tell(std::optional<std::string> error) {
        if (told) return;
        told = true;
        if (timer) g_source_remove(timer);
        timer = 0;
        done(std::move(error));
    }
};

// The Launch object belongs to the child watch, which deletes it when the child ends, perhaps long
// after the timer has reported success. The timer therefore must not free it.
void watch(GPid pid, std::string program, unsigned grace_ms, LaunchDone done) {
    auto* l = new Launch{std::move(done), std::move(program)};
    l->timer = g_timeout_add(grace_ms, [](gpointer p) -> gboolean {
        auto* launch = static_cast<Launch*>(p);
        // Cleared first because returning G_SOURCE_REMOVE already removes the source; tell would
        // otherwise remove it a second time.
        launch->timer = 0;
        launch->tell(std::nullopt);  // still running: it started
        return G_SOURCE_REMOVE;
    }, l);
    g_child_watch_add(pid, [](GPid child, gint status, gpointer p) {
        auto* launch = static_cast<Launch*>(p);
        g_spawn_close_pid(child);
        // A quick exit with status 0 counts as success, as when a launcher hands the address to a
        // browser that is already running. After the grace time the status no longer matters,
        // since the outcome has been told.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            launch->tell(std::nullopt);
        else if (WIFEXITED(status))
            launch->tell(launch->program + " ended at once with exit status " + std::to_string(WEXITSTATUS(status)));
        else
            launch->tell(launch->program + " ended at once");
        delete launch;
    }, l);
}

struct DefaultHandlerPid {
    GPid pid = 0;
};

// A returned error means that done was not used, so the caller can try the next command. An empty
// result means that done was called or handed to watch.
std::optional<std::string> launch_default(const std::string& address, unsigned grace_ms, LaunchDone& done) {
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    if (!app) return "no program is set up to open " + address.substr(0, address.find(':')) + " addresses";
    // A one-element list on the stack is enough, because it is needed only during the launch call.
    GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
    GError* err = nullptr;
    // Copied into a string because the id belongs to app, which is released before the name is
    // used in messages.
    std::string name = g_app_info_get_id(app) ? g_app_info_get_id(app) : "the default browser";
    if (G_IS_DESKTOP_APP_INFO(app)) {
        DefaultHandlerPid started;
        // DO_NOT_REAP_CHILD is required for the child watch, which collects the exit status
        // itself. The callback stores the pid in started, which stays 0 if no process was spawned
        // directly.
        const gboolean ok = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app), &uris, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
            [](GDesktopAppInfo*, GPid pid, gpointer p) { static_cast<DefaultHandlerPid*>(p)->pid = pid; }, &started,
            &err);
        g_object_unref(app);
        if (!ok) {
            std::string why = err ? err->message : "it could not start";
            g_clear_error(&err);
            return name + ": " + why;
        }
        if (started.pid > 0)
            watch(started.pid, name, grace_ms, std::move(done));
        else
            done(std::nullopt);  // started over D-Bus: nothing to watch
        return std::nullopt;
    }
    const gboolean ok = g_app_info_launch_uris(app, &uris, nullptr, &err);
    g_object_unref(app);
    if (!ok) {
        std::string why = err ? err->message : "it could not start";
        g_clear_error(&err);
        return name + ": " + why;
    }
    // This launch call gives no pid, so success is reported at once without a grace time.
    done(std::nullopt);
    return std::nullopt;
}

}  // namespace

// Only builds the list and starts nothing. The environment and the path search are passed in, so
// the order can be checked without touching the real system.
std::vector<std::vector<std::string>> browser_commands(std::string_view choice, const std::string& address,
                                                       const std::function<const char*(const char*)>& getenv,
                                                       const std::function<bool(const std::string&)>& on_path) {
    std::vector<std::vector<std::string>> out;
    if (is_web_address(address)) {
        // Adds just the first of these names found on the path, ahead of the $BROWSER entries.
        if (choice == "chrome")
            for (const char* name : {"google-chrome-stable", "google-chrome", "chromium", "chromium-browser"})
                if (on_path(name)) {
                    out.push_back({name, address});
                    break;
                }
        const char* env = getenv("BROWSER");
        const std::string list = env ? env : "";
        // Splits at colons: "a:b" gives "a" at 0 and "b" at 2, then pos becomes 4 and the loop
        // ends. Empty pieces, as in "a::b" or an unset variable, yield no command.
        for (size_t pos = 0; pos <= list.size();) {
            size_t colon = list.find(':', pos);
            if (colon == std::string::npos) colon = list.size();
            if (auto argv = browser_entry(list.substr(pos, colon - pos), address); !argv.empty())
                out.push_back(std::move(argv));
            pos = colon + 1;
        }
    }
    // The empty command asks for the default handler. It is the last resort for web addresses and
    // the only choice for others, such as mailto.
    out.push_back({});
    return out;
}

// Moves to the next command only when one can't be started. A program that starts and then fails
// within the grace time is reported through done, and no other is tried.
void launch_browser(const std::vector<std::vector<std::string>>& commands, const std::string& address,
                    unsigned grace_ms, LaunchDone done) {
    std::string errors;
    for (const auto& argv : commands) {
        if (argv.empty()) {
            auto error = launch_default(address, grace_ms, done);
            if (!error) return;
            errors += (errors.empty() ? "" : "; ") + *error;
            continue;
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // GLib finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        GPid pid = 0;
        GError* err = nullptr;
        if (g_spawn_async(nullptr, args.data(), nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                   G_SPAWN_STDIN_FROM_DEV_NULL),
                          nullptr, nullptr, &pid, &err)) {
            watch(pid, argv[0], grace_ms, std::move(done));
            return;
        }
        errors += (errors.empty() ? "" : "; ") + argv[0] + ": " + (err ? err->message : "it could not start");
        g_clear_error(&err);
    }
    // Reached only when nothing started; the text joins each command's reason with "; ".
    done(errors.empty() ? "no program could open it" : errors);
}

}  // namespace wyk::platform
