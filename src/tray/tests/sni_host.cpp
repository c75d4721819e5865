// A minimal StatusNotifierItem panel for desktop tests: owns org.kde.StatusNotifierWatcher on the session bus
// (reporting a host), prints each item that registers, and on commands read from standard input asks the
// item what a panel would and does what a user's click would.
//   registered <bus name>        an item registered
//   gone <bus name>              its owner left the bus
// Commands (one a line), each answered by lines ending with "done":
//   menu       item <id> <enabled 0|1> <depth> <label>   (the menu as the panel would draw it)
//   click <id> sends the menu item's "clicked" event
//   activate   the icon's primary click
//   tooltip    tooltip <text>
//   props      prop <name> <value>   (Id, Title, Status, ItemIsMenu, the icon's size)
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <cstdio>
#include <string>

namespace {

// Plays the panel's side of the tray protocol, with bus callbacks and typed commands served by one
// main loop. A registration reaches on_call, which stores the item's bus name in a global. Each
// input line then goes to run, which calls back into that item and prints what it answers. Only
// the latest registration is kept, so a new one redirects later commands. The menu's object path
// is fetched by the first menu command and reused until the next registration; click relies on it,
// so menu has to come first.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

GDBusConnection* bus = nullptr;
std::string item;  // the registered item's bus name
std::string menu_path;

void say(const std::string& line) {
    // Standard output is block-buffered when it is a pipe, so without the flush a waiting test
    // would not see the line.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Calls the registered item and blocks for up to 5 seconds; no main loop callback runs meanwhile.
// A D-Bus error is printed and gives null, so callers just skip their own output. Otherwise the
// caller owns the returned tuple. A null reply type accepts any answer.
GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, const char* reply) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, item.c_str(), path, iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, &err);
    if (!r) {
        say(std::string("error ") + err->message);
        g_error_free(err);
    }
    return r;
}

GVariant* prop(const char* name) {
    GVariant* r = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // Get wraps the value in a variant inside a tuple. Unpacking takes a new reference, so the
    // tuple can go while the caller keeps v and must release it.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

// Prints the tree parent first. The root has depth 0 and gets no line, so top-level entries show
// depth 1 and the entries of a submenu depth 2.
void print_node(GVariant* node, int depth) {
    gint32 id = 0;
    GVariant *props = nullptr, *kids = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &kids);
    if (depth > 0) {
        const gchar* label = "";
        const gchar* type = "";
        gboolean enabled = TRUE;
        // A lookup leaves its variable alone when the key is absent, so an entry without "enabled"
        // prints as 1. The strings point into props and must be used before it is released.
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        g_variant_lookup(props, "enabled", "b", &enabled);
        std::string text = g_strcmp0(type, "separator") == 0 ? "-" : label;
        say("item " + std::to_string(id) + " " + (enabled ? "1" : "0") + " " + std::to_string(depth) + " " + text);
    }
    for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
        // Children arrive as variants, so each takes two steps to unwrap, and both references have
        // to be released.
        GVariant* boxed = g_variant_get_child_value(kids, i);
        GVariant* child = g_variant_get_variant(boxed);
        print_node(child, depth + 1);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(props);
    g_variant_unref(kids);
}

void run(const std::string& line) {
    if (item.empty()) return say("error no item");
    if (line == "menu") {
        if (menu_path.empty()) {
            GVariant* v = prop("Menu");
            if (v) {
                menu_path = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
            }
        }
        // Asks from the root (0), at unlimited depth (-1), with an empty name list that selects
        // all properties.
        GVariant* r = call(menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (r) {
            // Child 0 of the reply is the layout's revision; the tree is child 1.
            GVariant* layout = g_variant_get_child_value(r, 1);
            print_node(layout, 0);
            g_variant_unref(layout);
            g_variant_unref(r);
        }
    } else if (line.rfind("click ", 0) == 0) {
        // Skips the six characters of "click ", so "click 12" gives 12. Text that is not a number
        // gives 0, the root's id.
        const int id = std::atoi(line.c_str() + 6);
        GVariant* r = call(menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
        if (r) g_variant_unref(r);
    } else if (line == "activate") {
        GVariant* r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0),
                           nullptr);
        if (r) g_variant_unref(r);
    } else if (line == "tooltip") {
        if (GVariant* v = prop("ToolTip")) {
            const gchar* text = "";
            // ToolTip holds icon name, pixmaps, title and description, so index 2 is the title.
            g_variant_get_child(v, 2, "&s", &text);
            say(std::string("tooltip ") + text);
            g_variant_unref(v);
        }
    } else if (line == "props") {
        for (const char* name : {"Id", "Title", "Status"})
            if (GVariant* v = prop(name)) {
                say(std::string("prop ") + name + " " + g_variant_get_string(v, nullptr));
                g_variant_unref(v);
            }
        if (GVariant* v = prop("ItemIsMenu")) {
            say(std::string("prop ItemIsMenu ") + (g_variant_get_boolean(v) ? "true" : "false"));
            g_variant_unref(v);
        }
        if (GVariant* v = prop("IconPixmap")) {
            gint32 w = 0, h = 0;
            // Only the first size offered is reported, and an empty list prints 0x0. The null
            // skips the pixel data.
            if (g_variant_n_children(v) > 0) g_variant_get_child(v, 0, "(ii@ay)", &w, &h, nullptr);
            say("prop IconPixmap " + std::to_string(w) + "x" + std::to_string(h));
            g_variant_unref(v);
        }
    } else {
        say("error unknown command");
    }
    // Also follows an error line printed by the branches above, so the reader can still find the
    // end of the answer.
    say("done");
}

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* args, GDBusMethodInvocation* inv, gpointer) {
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(args, "(&s)", &service);
        // A path stands for the sender's own name.
        item = service[0] == '/' ? sender : service;
        menu_path.clear();
        // The handler also runs if the name has no owner by the time the watch starts, so an item
        // that quits right after registering still gives its "gone" line.
        g_bus_watch_name_on_connection(
            bus, item.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
            [](GDBusConnection*, const gchar* name, gpointer) { say(std::string("gone ") + name); }, nullptr,
            nullptr);
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        // A command sent in response to this line is read only after this handler returns, because
        // both run on the same loop.
        say("registered " + item);
    }
    // Null sends an empty reply. Host registrations come straight here, since every invocation
    // needs an answer.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    const gchar* items[] = {item.c_str(), nullptr};
    // The one remaining readable property is the item list. Before a registration the length 0
    // gives an empty array instead of one holding an empty name.
    return g_variant_new_strv(items, item.empty() ? 0 : 1);
}

}  // namespace

int main() {
    GError* err = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", err->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // No setter is needed, as the XML declares its properties read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    // Exported before the name is requested, so a client that reacts to the name appearing already
    // finds the object.
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr, nullptr,
                                      nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { say("watcher ready"); },
        [](GDBusConnection*, const gchar*, gpointer l) {
            say("error the watcher's name is taken");
            g_main_loop_quit(static_cast<GMainLoop*>(l));
        },
        loop, nullptr);
    // Commands arrive on standard input; its end ends the panel.
    GInputStream* in = g_unix_input_stream_new(0, FALSE);
    GDataInputStream* lines = g_data_input_stream_new(in);
    struct Reader {
        GDataInputStream* lines;
        GMainLoop* loop;
        // Keeps one read pending at a time and asks for the next line only after run has finished,
        // so answers come in command order. The Reader lives in main's frame, which outlasts the
        // loop.
        static void next(Reader* r) {
            g_data_input_stream_read_line_async(
                r->lines, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* src, GAsyncResult* res, gpointer p) {
                    auto* rd = static_cast<Reader*>(p);
                    gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, nullptr, nullptr);
                    // Null means end of input or a read error. A blank line is an empty string
                    // instead and goes on to run.
                    if (!line) return g_main_loop_quit(rd->loop);
                    run(line);
                    g_free(line);
                    next(rd);
                },
                r);
        }
    } reader{lines, loop};
    Reader::next(&reader);
    g_main_loop_run(loop);
    return 0;
}
