// The framework's own commands (declared in builtin_commands.cpp): events, window operations, the file
// picker, opening addresses, notifications, the process and the app's name and version.
#include "app_core.h"
#include "builtin_commands.h"
#include "gtk_app.h"

#include <gio/gio.h>

namespace wyk::fw::gtk {

namespace {

using json = nlohmann::json;
using Windows = std::map<std::string, std::unique_ptr<WebWindow>>;

// An empty WinErr becomes a plain success, a filled one carries its content to the page as the
// error.
CmdResult done(WinErr e) { return e ? CmdResult::err(*e) : CmdResult::ok(); }

// Listening is tracked in the page; the shell only checks the permission.
void bind_event_commands(CommandTable& t, GtkApp& app) {
    t.bind("plugin:event|listen", [](AppHandle&, const Args&) { return CmdResult::ok(); });
    t.bind("plugin:event|unlisten", [](AppHandle&, const Args&) { return CmdResult::ok(); });
    // The get here throws a JSON exception when `event` is not a string; dispatch in
    // command_table.cpp catches it and answers the page with an error, so the body needs no check
    // of its own.
    t.bind("plugin:event|emit", [&app](AppHandle&, const Args& a) {
        app.emit(a.value("event").get<std::string>(), a.value("payload"));
        return CmdResult::ok();
    });
    t.bind("plugin:event|emit_to", [&app](AppHandle&, const Args& a) {
        // The target comes either as a bare window label or as an object with a `label` field:
        // "main" and {"label": "main"} both give main. An object without that field, or any other
        // kind of value, gives the empty label.
        const json& target = a.value("target");
        std::string label = target.is_string()   ? target.get<std::string>()
                            : target.is_object() ? target.value("label", std::string())
                                                 : std::string();
        app.emit_to(label, a.value("event").get<std::string>(), a.value("payload"));
        return CmdResult::ok();
    });
}

// A window operation: on the calling window unless `label` names another.
using WindowBody = std::function<CmdResult(WebWindow&, const Args&)>;
// Wraps a window body so that it gets a window already looked up. Each command bound this way must
// declare a text argument `label`, even if callers seldom send it: opt_text throws for an
// undeclared key, and the command would then answer an error every time.
void bind_on_window(CommandTable& t, GtkApp& app, const char* name, WindowBody body) {
    t.bind(std::string("plugin:window|") + name, [&app, body = std::move(body)](AppHandle&, const Args& a) {
        auto* w = static_cast<WebWindow*>(app.window(a.opt_text("label").value_or(a.window_label())));
        // The entry can exist while its GTK window does not, so both are tested. The bodies below
        // use win_ without looking again.
        if (!w || !w->win_) return CmdResult::err("window not found");
        return body(*w, a);
    });
}

// Operations that alter a window. Those that can fail return a WinErr, which done turns into the
// command's answer.
void bind_window_changes(CommandTable& t, GtkApp& app) {
    bind_on_window(t, app, "show", [](WebWindow& w, const Args&) { return done(w.show()); });
    bind_on_window(t, app, "hide", [](WebWindow& w, const Args&) { return done(w.hide()); });
    bind_on_window(t, app, "close", [](WebWindow& w, const Args&) { return done(w.close()); });
    bind_on_window(t, app, "set_focus", [](WebWindow& w, const Args&) { return done(w.set_focus()); });
    // A missing or null `value` counts as false, so it takes the window off the top.
    bind_on_window(t, app, "set_always_on_top", [](WebWindow& w, const Args& a) {
        return done(w.set_always_on_top(a.opt_boolean("value").value_or(false)));
    });
    bind_on_window(t, app, "set_size", [](WebWindow& w, const Args& a) {
        PairArg v = pair_arg(a.value("value"));
        // set_size is given logical units, so physical pixels are divided by the scale: 1600 by
        // 1200 physical at scale 2 asks for 800 by 600. A logical size passes unchanged.
        double s = v.physical ? w.scale_factor() : 1.0;
        return done(w.set_size(v.x / s, v.y / s));
    });
    bind_on_window(t, app, "set_position", [](WebWindow& w, const Args& a) {
        PairArg v = pair_arg(a.value("value"));
        // The other way round from set_size: set_position is given physical pixels, so a logical
        // position is multiplied. Logical 100, 50 at scale 2 becomes 200, 100, while a physical
        // position keeps its numbers.
        double s = v.physical ? 1.0 : w.scale_factor();
        return done(w.set_position(to_window_position(v.x * s), to_window_position(v.y * s)));
    });
    // The request arrives as a command and not as a GTK button event, so what the event would have
    // told is put together here: the pointer's present position on the screen, and button 1 as the
    // one held. From there the window manager carries on the move.
    bind_on_window(t, app, "start_dragging", [](WebWindow& w, const Args&) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = gdk_display_get_default_seat(d);
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(w.win_, 1, x, y, GDK_CURRENT_TIME);
        return CmdResult::ok();
    });
    bind_on_window(t, app, "internal_toggle_maximize", [](WebWindow& w, const Args&) {
        // A window of fixed size is left as it is, and the command still answers success.
        // is_maximizable below reports by the same setting, so change both together.
        if (w.config_.resizable) {
            if (gtk_window_is_maximized(w.win_))
                gtk_window_unmaximize(w.win_);
            else
                gtk_window_maximize(w.win_);
        }
        return CmdResult::ok();
    });
}

// Queries that leave the window unchanged. The helper captures by reference because it is used
// only during this call; the lambda it hands on owns its `fn`, since that one stays in the table
// after this function returns.
void bind_window_state(CommandTable& t, GtkApp& app) {
    auto answer = [&](const char* name, std::function<Json(WebWindow&)> fn) {
        bind_on_window(t, app, name, [fn = std::move(fn)](WebWindow& w, const Args&) { return CmdResult::ok(fn(w)); });
    };
    answer("is_visible", [](WebWindow& w) { return w.is_visible(); });
    answer("is_focused", [](WebWindow& w) { return w.is_focused(); });
    answer("is_minimized", [](WebWindow& w) { return w.is_minimized(); });
    answer("is_maximized", [](WebWindow& w) { return bool(gtk_window_is_maximized(w.win_)); });
    answer("is_decorated", [](WebWindow& w) { return bool(gtk_window_get_decorated(w.win_)); });
    // Taken from the window's config and not asked of GTK, as is is_always_on_top. Code that
    // changes either property must keep config_ in step, or the page gets a stale answer.
    answer("is_resizable", [](WebWindow& w) { return w.config_.resizable; });
    answer("is_always_on_top", [](WebWindow& w) { return w.config_.always_on_top; });
    // A fixed answer, as are is_enabled, is_closable and is_minimizable: no state is looked up for
    // these.
    answer("is_fullscreen", [](WebWindow&) { return false; });
    answer("is_enabled", [](WebWindow&) { return true; });
    answer("is_closable", [](WebWindow&) { return true; });
    answer("is_maximizable", [](WebWindow& w) { return w.config_.resizable; });
    answer("is_minimizable", [](WebWindow&) { return true; });
    answer("title", [](WebWindow& w) {
        // GTK returns null for a window without a title, and a std::string must not be built from
        // null.
        const char* title = gtk_window_get_title(w.win_);
        return std::string(title ? title : "");
    });
    answer("theme", [](WebWindow&) {
        // This has to be a gboolean, not a bool: g_object_get writes through the pointer in the
        // property's own type, which is wider than a bool. The closing nullptr ends its argument
        // list.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark ? "dark" : "light";
    });
    answer("scale_factor", [](WebWindow& w) { return w.scale_factor(); });
}

// Queries about sizes, positions, monitors and the list of windows. `windows` is captured by
// reference, so the list is current at each call, and the map must outlive the table.
void bind_window_geometry(CommandTable& t, GtkApp& app, const Windows& windows) {
    auto answer = [&](const char* name, std::function<json(WebWindow&)> fn) {
        bind_on_window(t, app, name, [fn = std::move(fn)](WebWindow& w, const Args&) { return CmdResult(fn(w)); });
    };
    answer("inner_size", [](WebWindow& w) { return size_json(w.inner_size()); });
    answer("outer_size", [](WebWindow& w) { return size_json(w.outer_size()); });
    // One body serves both outer_position and inner_position, so the two give the same point, with
    // no allowance for a title bar or border.
    auto position = [](WebWindow& w) {
        auto p = w.outer_position();
        return json{{"x", p.x}, {"y", p.y}};
    };
    answer("outer_position", position);
    answer("inner_position", position);
    answer("current_monitor", [](WebWindow& w) { return monitor_json(w.current_monitor()); });
    answer("primary_monitor", [](WebWindow& w) { return monitor_json(w.primary_monitor()); });
    answer("available_monitors", [](WebWindow&) {
        json out = json::array();
        GdkDisplay* d = gdk_display_get_default();
        // Without a display the loop does not start and the page gets an empty array. A monitor
        // that to_monitor cannot describe is left out, so places in the answer need not match
        // GDK's monitor numbers.
        for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
            auto m = WebWindow::to_monitor(gdk_display_get_monitor(d, i));
            if (m)
                out.push_back({{"name", m->name},
                               {"size", {{"width", m->width}, {"height", m->height}}},
                               {"position", {{"x", m->x}, {"y", m->y}}},
                               {"scaleFactor", m->scale}});
        }
        return out;
    });
    answer("cursor_position", [](WebWindow&) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        // Stays 0, 0 when there is no display or seat to ask.
        int x = 0, y = 0;
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return json{{"x", x}, {"y", y}};
    });
    answer("get_all_windows", [&windows](WebWindow&) {
        json out = json::array();
        // The map is sorted by label, so the answer is too, whatever order the windows were opened
        // in. Entries whose GTK window is gone are skipped, in line with the lookup in
        // bind_on_window.
        for (auto& [label, w] : windows)
            if (w->win_) out.push_back(label);
        return out;
    });
}

// The file and folder picker, modal to the calling window.
void bind_dialog_commands(CommandTable& t, GtkApp& app) {
    // Answers null when the user cancels, an array of paths when `multiple` is set, and otherwise
    // a single path.
    t.bind("plugin:dialog|open", [&app](AppHandle&, const Args& a) {
        DialogOptions o = dialog_options(a.value("options"));
        // A calling window that is not found is no error here: the picker then opens without a
        // parent.
        auto* w = static_cast<WebWindow*>(app.window(a.window_label()));
        std::string title = o.title.value_or(o.directory ? "Choose a folder" : "Choose a file");
        GtkFileChooserNative* fc = gtk_file_chooser_native_new(
            title.c_str(), w ? w->win_ : nullptr,
            o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(fc), o.multiple);
        if (o.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(fc), o.default_path->c_str());
        for (const auto& f : o.filters) {
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            // GTK patterns tell upper from lower case, so each extension is spelled out for both:
            // "pdf" also finds REPORT.PDF.
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(ff, extension_pattern(ext).c_str());
            // The chooser takes over the new filter, so it is not released here.
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(fc), ff);
        }
        // Runs a main loop of its own until the user answers. Other events, and so other commands,
        // can be handled meanwhile; `w` is therefore not used after this line.
        int resp = gtk_native_dialog_run(GTK_NATIVE_DIALOG(fc));
        json result = nullptr;
        if (resp == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(fc));
            json list = json::array();
            for (GSList* l = files; l; l = l->next) {
                // The JSON value copies the characters, so GLib's string can be freed straight
                // after. g_slist_free below frees the list's nodes alone, not the strings.
                list.push_back(static_cast<char*>(l->data));
                g_free(l->data);
            }
            g_slist_free(files);
            result = o.multiple ? list : (list.empty() ? json(nullptr) : list[0]);
        }
        // A native chooser is not owned by its parent window, so this reference must be dropped
        // here, after the file names are read.
        g_object_unref(fc);
        return CmdResult(result);
    });
}

// Addresses in the system's handler, within the app's allowed targets.
void bind_shell_commands(CommandTable& t, GtkApp& app) {
    // Bound as async because the outcome comes later, through the callback of open_outside. The
    // parameter `done` hides the helper of that name above: here it is what sends the answer.
    t.bind_async("plugin:shell|open", [&app](AppHandle&, const Args& a, Done done) {
        const std::string& target = a.text("path");
        const auto& allowed = app.options().shell_open_allowed;
        // With no check set in the options every target is refused, so an app has to name what it
        // allows before this command opens anything.
        if (!allowed || !allowed(target))
            return done(CmdResult::err("Scoped shell IO error: Not allowed to open path " + target));
        // `done` is captured by copy since this body may have returned by the time the callback
        // runs.
        app.open_outside(target, [done](std::optional<std::string> error) {
            done(error ? CmdResult::err(*error) : CmdResult::ok());
        });
    });
}

// Notifications through the desktop notification service over D-Bus; without a notification daemon a
// notification is dropped, which is no error.
void bind_notification_commands(CommandTable& t, GtkApp& app) {
    // The three permission commands answer yes without asking anyone; there is no prompt and no
    // stored choice.
    t.bind("plugin:notification|is_permission_granted", [](AppHandle&, const Args&) { return CmdResult::ok(true); });
    t.bind("plugin:notification|request_permission", [](AppHandle&, const Args&) { return CmdResult::ok("granted"); });
    t.bind("plugin:notification|permission_state", [](AppHandle&, const Args&) { return CmdResult::ok("granted"); });
    auto notify = [&app](AppHandle&, const Args& a) {
        const json& o = a.value("options");
        const std::string& product = app.options().product_name;
        // The product name stands in when `options` is not an object or has no title. A title or
        // body of another kind than a string throws, and dispatch answers that as an error.
        std::string title = o.is_object() ? o.value("title", product) : product;
        std::string body = o.is_object() ? o.value("body", std::string()) : std::string();
        send_notification(product, title, body);
        return CmdResult::ok();
    };
    t.bind("plugin:notification|notify", notify);
    t.bind("plugin:notification|show", notify);
}

void bind_process_and_app_commands(CommandTable& t, GtkApp& app) {
    t.bind_async("plugin:process|exit", [&app](AppHandle&, const Args& a, Done answer) {
        // The answer goes out first, because after app.exit there may be no page left to take it.
        // A missing `code` leaves with 0.
        answer(CmdResult::ok());
        app.exit(a.opt_i32("code").value_or(0));
    });
    t.bind("plugin:app|version", [&app](AppHandle&, const Args&) { return CmdResult::ok(app.options().version); });
    t.bind("plugin:app|name", [&app](AppHandle&, const Args&) { return CmdResult::ok(app.options().product_name); });
    t.bind("plugin:app|identifier",
           [&app](AppHandle&, const Args&) { return CmdResult::ok(app.options().identifier); });
}

}  // namespace

// Builds one table from the declarations, lets each group bind its commands and registers the
// result last, since registering goes through the names bound so far: a command bound later would
// not be reachable. The table is shared because each registered handler keeps hold of it. The
// bodies refer to this app, which must outlive them.
void GtkApp::install_builtin_plugins() {
    auto table = std::make_shared<CommandTable>(builtin_commands());
    bind_event_commands(*table, *this);
    bind_window_changes(*table, *this);
    bind_window_state(*table, *this);
    bind_window_geometry(*table, *this, windows_);
    bind_dialog_commands(*table, *this);
    bind_shell_commands(*table, *this);
    bind_notification_commands(*table, *this);
    bind_process_and_app_commands(*table, *this);
    register_plugin_commands(*this, table);
}

}  // namespace wyk::fw::gtk

namespace wyk::fw {

void send_notification(const std::string& app_name, const std::string& title, const std::string& body) {
    // Null when there is no session bus; the notification is then dropped silently. Otherwise this
    // is a reference to the connection shared by the process, given back at the end.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // Both stay empty but must be sent, since the call's signature has a place for actions and
    // hints. g_variant_new uses up the builders, so they need no clearing.
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The values must match the signature in order and type: 0 means no earlier notification is
    // replaced, -1 leaves the display time to the service. With no callback the reply is not
    // waited for, so a failed call goes unnoticed.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                                         &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
    // Out before the app may leave.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace wyk::fw
