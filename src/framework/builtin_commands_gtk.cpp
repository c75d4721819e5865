// The framework's own commands: events, window operations, file pickers, opening addresses,
// notifications and the app's name and version.
#include "app_core.h"
#include "gtk_app.h"

#include <gio/gio.h>

namespace wyk::fw::gtk {

using json = nlohmann::json;

void GtkApp::install_builtin_plugins() {
    // Events: listening is tracked in the page; the shell only checks the permission.
    register_plugin_command("plugin:event|listen", [](Invocation& inv) {
        if (!inv.args.contains("event") || !inv.args["event"].is_string()) return inv.reply.err("missing event name");
        inv.reply.ok(nullptr);
    });
    register_plugin_command("plugin:event|unlisten", [](Invocation& inv) { inv.reply.ok(nullptr); });
    register_plugin_command("plugin:event|emit", [this](Invocation& inv) {
        if (!valid_event_name(inv.args.value("event", json()))) return inv.reply.err("invalid event name");
        emit(inv.args["event"].get<std::string>(), inv.args.value("payload", json()));
        inv.reply.ok(nullptr);
    });
    register_plugin_command("plugin:event|emit_to", [this](Invocation& inv) {
        if (!valid_event_name(inv.args.value("event", json()))) return inv.reply.err("invalid event name");
        json target = inv.args.value("target", json());
        std::string label = target.is_string()   ? target.get<std::string>()
                            : target.is_object() ? target.value("label", std::string())
                                                 : std::string();
        emit_to(label, inv.args["event"].get<std::string>(), inv.args.value("payload", json()));
        inv.reply.ok(nullptr);
    });

    // Window operations act on the calling window unless args.label names another.
    auto on_window = [this](const char* name, std::function<void(WebWindow&, Invocation&)> fn) {
        register_plugin_command(std::string("plugin:window|") + name, [this, fn](Invocation& inv) {
            std::string label = inv.args.value("label", inv.window_label);
            auto* w = static_cast<WebWindow*>(window(label));
            if (!w || !w->win_) return inv.reply.err("window not found");
            fn(*w, inv);
        });
    };
    auto done = [](Invocation& inv, WinErr e) { e ? inv.reply.err(*e) : inv.reply.ok(nullptr); };
    on_window("show", [done](WebWindow& w, Invocation& inv) { done(inv, w.show()); });
    on_window("hide", [done](WebWindow& w, Invocation& inv) { done(inv, w.hide()); });
    on_window("close", [done](WebWindow& w, Invocation& inv) { done(inv, w.close()); });
    on_window("set_focus", [done](WebWindow& w, Invocation& inv) { done(inv, w.set_focus()); });
    on_window("set_always_on_top", [done](WebWindow& w, Invocation& inv) {
        done(inv, w.set_always_on_top(inv.args.value("value", false)));
    });
    on_window("set_size", [done](WebWindow& w, Invocation& inv) {
        double x, y;
        bool phys = false;
        if (!read_pair(inv.args, "value", "width", "height", x, y, phys)) return inv.reply.err("invalid size");
        double s = phys ? w.scale_factor() : 1.0;
        done(inv, w.set_size(x / s, y / s));
    });
    on_window("set_position", [done](WebWindow& w, Invocation& inv) {
        double x, y;
        bool phys = true;
        if (!read_pair(inv.args, "value", "x", "y", x, y, phys)) return inv.reply.err("invalid position");
        double s = phys ? 1.0 : w.scale_factor();
        done(inv, w.set_position(to_window_position(x * s), to_window_position(y * s)));
    });
    on_window("is_visible", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_visible()); });
    on_window("is_focused", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_focused()); });
    on_window("is_minimized", [](WebWindow& w, Invocation& inv) { inv.reply.ok(w.is_minimized()); });
    on_window("is_maximized",
              [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_is_maximized(w.win_))); });
    on_window("is_decorated",
              [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_get_decorated(w.win_))); });
    on_window("is_resizable",
              [](WebWindow& w, Invocation& inv) { inv.reply.ok(bool(gtk_window_get_resizable(w.win_))); });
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
    on_window("inner_size", [](WebWindow& w, Invocation& inv) { inv.reply.ok(size_json(w.inner_size())); });
    on_window("outer_size", [](WebWindow& w, Invocation& inv) { inv.reply.ok(size_json(w.outer_size())); });
    auto pos = [](WebWindow& w, Invocation& inv) {
        auto p = w.outer_position();
        inv.reply.ok(json{{"x", p.x}, {"y", p.y}});
    };
    on_window("outer_position", pos);
    on_window("inner_position", pos);
    on_window("current_monitor",
              [](WebWindow& w, Invocation& inv) { inv.reply.ok(monitor_json(w.current_monitor())); });
    on_window("primary_monitor",
              [](WebWindow& w, Invocation& inv) { inv.reply.ok(monitor_json(w.primary_monitor())); });
    on_window("available_monitors", [](WebWindow&, Invocation& inv) {
        json out = json::array();
        GdkDisplay* d = gdk_display_get_default();
        for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) {
            auto m = WebWindow::to_monitor(gdk_display_get_monitor(d, i));
            if (m)
                out.push_back({{"name", m->name},
                               {"size", {{"width", m->width}, {"height", m->height}}},
                               {"position", {{"x", m->x}, {"y", m->y}}},
                               {"scaleFactor", m->scale}});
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
        for (auto& [l, w] : windows_)
            if (w->win_) out.push_back(l);
        inv.reply.ok(out);
    });
    on_window("start_dragging", [](WebWindow& w, Invocation& inv) {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = gdk_display_get_default_seat(d);
        int x = 0, y = 0;
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        gtk_window_begin_move_drag(w.win_, 1, x, y, GDK_CURRENT_TIME);
        inv.reply.ok(nullptr);
    });
    on_window("internal_toggle_maximize", [](WebWindow& w, Invocation& inv) {
        if (gtk_window_get_resizable(w.win_)) {
            if (gtk_window_is_maximized(w.win_))
                gtk_window_unmaximize(w.win_);
            else
                gtk_window_maximize(w.win_);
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
                for (auto& ext : f.value("extensions", json::array()))
                    if (ext.is_string()) gtk_file_filter_add_pattern(ff, ("*." + ext.get<std::string>()).c_str());
                gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(fc), ff);
            }
        }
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
            result = multiple ? list : (list.empty() ? json(nullptr) : list[0]);
        }
        g_object_unref(fc);
        inv.reply.ok(result);
    });

    register_plugin_command("plugin:shell|open", [this](Invocation& inv) {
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
            GVariantBuilder actions, hints;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify",
                                   g_variant_new("(susssasa{sv}i)", opt_.product_name.c_str(), 0u, "", title.c_str(),
                                                 body.c_str(), &actions, &hints, -1),
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr, nullptr);
            g_object_unref(bus);
        }
        inv.reply.ok(nullptr);
    });
    register_plugin_command("plugin:notification|show", plugins_["plugin:notification|notify"]);

    register_plugin_command("plugin:process|exit", [this](Invocation& inv) {
        int code = inv.args.value("code", 0);
        inv.reply.ok(nullptr);
        exit(code);
    });
    register_plugin_command("plugin:app|version", [this](Invocation& inv) { inv.reply.ok(opt_.version); });
    register_plugin_command("plugin:app|name", [this](Invocation& inv) { inv.reply.ok(opt_.product_name); });
    register_plugin_command("plugin:app|identifier", [this](Invocation& inv) { inv.reply.ok(opt_.identifier); });
}

}  // namespace wyk::fw::gtk
