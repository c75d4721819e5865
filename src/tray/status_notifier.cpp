/*
 * Puts an icon with a menu into the desktop's tray over the session D-Bus. The constructor exports
 * one object for the icon and one for its menu, claims a bus name and watches for the tray's
 * watcher service; once both names are there, the icon registers and then asks whether a host is
 * present to draw it. The menu is kept as a ready-made GVariant tree together with a map from its
 * numbers to the program's own ids, which is how a click finds its handler. The callbacks share
 * one State without a lock and run from the GLib main context of the constructing thread, which
 * has to be iterated for the icon to appear.
 */
#include "status_notifier.h"

#include "lib/log.h"

#include <gio/gio.h>
#include <unistd.h>

namespace wyk::tray {
namespace {

// Registration sends only the bus name, so the watcher expects the item at this conventional path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// The panel learns this path from the item's Menu property.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Each property declared here needs an answer of the same type in item_property().
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// GDBus checks the arguments of a call against these signatures before menu_call() runs, which is
// why the handlers unpack them without testing types.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// In dbusmenu labels a single underscore marks the access key and a double one stands for itself,
// so "my_file" has to be sent as "my__file".
std::string escape_mnemonics(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// One dbusmenu node (and its children), numbering items from `next`.
GVariant* node(int32_t id, const MenuEntry* entry, const std::vector<MenuEntry>& children, int32_t& next,
               std::map<int32_t, std::string>& ids) {
    // Builds the (id, properties, children) triple depth first. The result is floating: the
    // parent's builder takes it over, and for the root the caller has to sink it.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Only the root comes without an entry; it has no label and just announces that it holds
    // children.
    if (!entry) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (entry->kind == MenuEntry::Kind::Separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        // GVariant strings must be valid UTF-8, so the entry's text has to be.
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(escape_mnemonics(entry->text).c_str()));
        // Items count as enabled by default in dbusmenu, so only the exception is sent.
        if (!entry->enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
        // Only plain items enter the id map. A click reported for a submenu or separator therefore
        // finds nothing and is dropped.
        if (entry->kind == MenuEntry::Kind::Submenu)
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        else
            ids[id] = entry->id;
    }
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    for (const auto& child : children) {
        // The number is taken before the recursion, so a parent comes before its descendants:
        // Open, More (with A and B), Quit become 1, 2, 3, 4, 5.
        const int32_t child_id = next++;
        g_variant_builder_add(&kids, "v", node(child_id, &child, child.children, next, ids));
    }
    // The @ in the format inserts values that are already built instead of building them from C
    // arguments.
    return g_variant_new("(i@a{sv}@av)", id, g_variant_builder_end(&props), g_variant_builder_end(&kids));
}

GVariant* pixmaps(const IconPixmap& image) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // An image without area gives an empty array, not an entry of size zero.
    if (image.width > 0 && image.height > 0) {
        // The bytes are copied into the variant, so it doesn't depend on the image afterwards.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", image.width, image.height, bytes);
    }
    return g_variant_builder_end(&b);
}

// With no children to infer it from, the element type has to be given explicitly.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Converts rows of RGBA bytes into the tightly packed ARGB byte order that the tray protocol uses.
// stride is the distance between row starts in bytes and may be larger than width * 4.
IconPixmap pixmap_from_rgba(const uint8_t* rgba, int width, int height, int stride) {
    IconPixmap p;
    p.width = width;
    p.height = height;
    p.argb.reserve(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        // With width 4 and stride 20, row 2 starts at byte 40 and the 4 padding bytes of each row
        // are skipped. The cast makes the multiplication run in size_t, so it can't overflow int.
        const uint8_t* row = rgba + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = row + x * 4;
            // Alpha moves to the front: a half-transparent red 255, 0, 0, 128 becomes 128, 255, 0,
            // 0.
            p.argb.insert(p.argb.end(), {px[3], px[0], px[1], px[2]});
        }
    }
    return p;
}

MenuLayout dbusmenu_layout(const TrayMenu& menu) {
    MenuLayout out;
    // dbusmenu reserves 0 for the root, so entries are numbered from 1 anew in each layout.
    int32_t next = 1;
    // The layout is returned floating; set_layout() sinks it to own it.
    out.layout = node(0, nullptr, menu, next, out.ids);
    return out;
}

// What the callbacks work on. GLib holds its bare address as user data, so it sits in its own
// allocation and must outlive each registration made with it.
struct StatusNotifierIcon::State {
    std::string id, title, tooltip;
    IconPixmap image;
    Handlers handlers;
    GDBusConnection* bus = nullptr;
    std::string name;  // our bus name
    // Handles from GLib, kept so that the destructor can undo each registration.
    guint item_reg = 0, menu_reg = 0, own = 0, watch = 0, host_signal = 0, host_gone_signal = 0;
    // Shared by the calls to the watcher, so that one cancel reaches whichever are still pending.
    GCancellable* cancel = nullptr;
    // registered means the watcher accepted the icon, host that something is there to draw it.
    // decided says the outcome is known, good or bad; once true it never goes back, even if the
    // watcher leaves and returns.
    bool name_owned = false, watcher_there = false, registered = false, host = false, decided = false;
    // The constructor's empty menu makes this 1, the first set_menu() makes it 2.
    uint32_t revision = 0;
    GVariant* layout = nullptr;  // sunk
    // Belongs to the current layout and is replaced together with it.
    std::map<int32_t, std::string> ids;

    // Tells the owner to look at shown() and decided() again; it may run when neither has changed.
    void changed() {
        if (handlers.shown) handlers.shown();
    }
    void emit(const char* path, const char* iface, const char* signal, GVariant* args) {
        // The null destination broadcasts the signal to whoever is subscribed.
        if (bus) g_dbus_connection_emit_signal(bus, nullptr, path, iface, signal, args, nullptr);
    }

    void ask_host() {
        // Asynchronous, so a slow watcher doesn't block the program. A reply of another type than
        // (v), or none within 5000 ms, arrives in the callback as an error.
        g_dbus_connection_call(
            bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
            [](GObject* src, GAsyncResult* res, gpointer p) {
                GError* err = nullptr;
                GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
                if (!r) {
                    // After a cancel the State may already be destroyed, so p must not be touched
                    // until this has been ruled out.
                    const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    g_error_free(err);
                    if (cancelled) return;
                    auto* s = static_cast<State*>(p);
                    // A watcher that cannot say is taken at its word of registering us.
                    s->host = s->registered;
                    s->decided = true;
                    s->changed();
                    return;
                }
                auto* s = static_cast<State*>(p);
                GVariant* v = nullptr;
                g_variant_get(r, "(v)", &v);
                // The type is tested first because the variant may hold anything and
                // g_variant_get_boolean() accepts only a boolean.
                s->host = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
                g_variant_unref(v);
                g_variant_unref(r);
                s->decided = true;
                s->changed();
            },
            this);
    }

    void try_register() {
        // Runs both when our name is acquired and when the watcher appears, in whichever order
        // they come; the first of the two returns here and the second goes on to register.
        if (!name_owned || !watcher_there || registered) return;
        g_dbus_connection_call(
            bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
            [](GObject* src, GAsyncResult* res, gpointer p) {
                GError* err = nullptr;
                GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
                if (!r) {
                    const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    // A refusal is a final answer too: decided becomes true while registered stays
                    // false, so shown() reports false. After a cancel, State is left alone.
                    if (!cancelled) {
                        write_stderr_line(std::string("[WYK tray] the panel's tray refused the icon: ") +
                                          err->message);
                        auto* s = static_cast<State*>(p);
                        s->decided = true;
                        s->changed();
                    }
                    // Freed only now because the log line above still uses its message.
                    g_error_free(err);
                    return;
                }
                g_variant_unref(r);
                auto* s = static_cast<State*>(p);
                s->registered = true;
                // Acceptance alone doesn't put the icon on screen. The owner is told when the
                // answer about the host arrives, not here.
                s->ask_host();
            },
            this);
    }

    void set_layout(const TrayMenu& menu) {
        MenuLayout l = dbusmenu_layout(menu);
        if (layout) g_variant_unref(layout);
        // Turns the floating result into a reference owned by State, so the tree survives being
        // read by many calls.
        layout = g_variant_ref_sink(l.layout);
        ids = std::move(l.ids);
        // GetLayout and LayoutUpdated both carry this number, which lets the panel tell whether
        // its copy of the menu is current.
        ++revision;
    }
};

namespace {

using State = StatusNotifierIcon::State;

// The subtree of `layout` whose item is `id`; null when there is none.
GVariant* find_node(GVariant* layout, int32_t id) {
    // Searches depth first through nodes of the form (id, properties, children). A match comes
    // back as a new reference, which the caller has to release.
    int32_t own = 0;
    g_variant_get_child(layout, 0, "i", &own);
    if (own == id) return g_variant_ref(layout);
    GVariant* kids = g_variant_get_child_value(layout, 2);
    GVariant* found = nullptr;
    // The test of found ends the loop at the first match, after the references of that round are
    // released.
    for (gsize i = 0; !found && i < g_variant_n_children(kids); ++i) {
        GVariant* boxed = g_variant_get_child_value(kids, i);
        // Children are stored as an array of variants, so each has to be unboxed before its id can
        // be read.
        GVariant* child = g_variant_get_variant(boxed);
        found = find_node(child, id);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(kids);
    return found;
}

// Returns a new value for each property in kItemXml, and null for any other name, which item_get()
// turns into a D-Bus error.
GVariant* item_property(State* s, const gchar* prop) {
    const std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(s->id.c_str());
    if (p == "Title") return g_variant_new_string(s->title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // The icon travels as pixels; the icon names below are empty so that the panel has no theme
    // icon to prefer.
    if (p == "IconPixmap") return pixmaps(s->image);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName" ||
        p == "IconThemePath")
        return g_variant_new_string("");
    // The fields are icon name, icon pixels, title and description; the text goes into the title.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s->tooltip.c_str(), "");
    // False tells the panel that a plain click should call Activate and not just open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

// Answers the icon's four gestures. Only Activate reaches a handler, but each one gets an empty
// reply, since the caller would otherwise wait until its timeout.
void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* inv, gpointer p) {
    auto* s = static_cast<State*>(p);
    const std::string m = method;
    if (m == "Activate" && s->handlers.activate) s->handlers.activate();
    // The panel draws the menu from the dbusmenu object; the other gestures have nothing to do.
    g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                   gpointer p) {
    GVariant* v = item_property(static_cast<State*>(p), prop);
    // GDBus requires the error to be set whenever a getter returns null.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return v;
}

// An item's properties (a new floating value), limited to `names` when that list is not empty.
GVariant* filtered_props(GVariant* node, GVariant* names) {
    GVariant* props = g_variant_get_child_value(node, 1);
    // dbusmenu treats an empty list of names as a request for all properties.
    const bool all = !names || g_variant_n_children(names) == 0;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    GVariantIter it;
    const gchar* key;
    GVariant* value;
    g_variant_iter_init(&it, props);
    // The & borrows the key from props, while the value is a new reference that has to be released
    // in each round.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        bool wanted = all;
        // Skipped when everything is wanted, which also keeps a null names from being read.
        for (gsize i = 0; !all && i < g_variant_n_children(names) && !wanted; ++i) {
            const gchar* name = nullptr;
            g_variant_get_child(names, i, "&s", &name);
            wanted = g_strcmp0(name, key) == 0;
        }
        if (wanted) g_variant_builder_add(&b, "{sv}", key, value);
        g_variant_unref(value);
    }
    g_variant_unref(props);
    return g_variant_builder_end(&b);
}

// A node cut to `depth` levels of children (-1: all).
GVariant* cut(GVariant* node, int depth, GVariant* names) {
    int32_t id = 0;
    g_variant_get_child(node, 0, "i", &id);
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    // At depth 0 the children are left out, but the node keeps its children-display property, so
    // the panel can still see that there is a submenu.
    if (depth != 0) {
        GVariant* all = g_variant_get_child_value(node, 2);
        for (gsize i = 0; i < g_variant_n_children(all); ++i) {
            GVariant* boxed = g_variant_get_child_value(all, i);
            GVariant* child = g_variant_get_variant(boxed);
            // Each level uses up one step: depth 1 from the root gives the top entries with empty
            // child lists. A negative depth is passed on as -1 and never runs out.
            g_variant_builder_add(&kids, "v", cut(child, depth < 0 ? -1 : depth - 1, names));
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(all);
    }
    return g_variant_new("(i@a{sv}@av)", id, filtered_props(node, names), g_variant_builder_end(&kids));
}

// Serves the panel's dbusmenu calls from the stored layout. Each branch must answer the invocation
// exactly once, which is why it returns together with its reply.
void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
               GDBusMethodInvocation* inv, gpointer p) {
    auto* s = static_cast<State*>(p);
    const std::string m = method;
    if (m == "GetLayout") {
        int32_t parent = 0, depth = -1;
        GVariant* names = nullptr;
        g_variant_get(args, "(ii@as)", &parent, &depth, &names);
        // A parent of 0 matches the root and so gives the whole menu; other ids give the subtree
        // below that entry.
        GVariant* found = s->layout ? find_node(s->layout, parent) : nullptr;
        if (!found) {
            g_variant_unref(names);
            return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error.InvalidId",
                                                              "no such menu item");
        }
        GVariant* out = cut(found, depth, names);
        g_variant_unref(found);
        g_variant_unref(names);
        // The revision goes out with the tree it belongs to, so the panel can match it against
        // later LayoutUpdated signals.
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", s->revision, out));
    }
    if (m == "GetGroupProperties") {
        GVariant *ids = nullptr, *names = nullptr;
        g_variant_get(args, "(@ai@as)", &ids, &names);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            int32_t id = 0;
            g_variant_get_child(ids, i, "i", &id);
            // Ids that aren't in the layout are left out of the answer; the rest of the request is
            // still served.
            if (GVariant* found = s->layout ? find_node(s->layout, id) : nullptr) {
                g_variant_builder_add(&b, "(i@a{sv})", id, filtered_props(found, names));
                g_variant_unref(found);
            }
        }
        g_variant_unref(ids);
        g_variant_unref(names);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    }
    if (m == "GetProperty") {
        int32_t id = 0;
        const gchar* name = nullptr;
        g_variant_get(args, "(i&s)", &id, &name);
        // Each step passes null on, so an unknown item and a property the item doesn't have end in
        // the same error.
        GVariant* found = s->layout ? find_node(s->layout, id) : nullptr;
        GVariant* props = found ? g_variant_get_child_value(found, 1) : nullptr;
        GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
        if (props) g_variant_unref(props);
        if (found) g_variant_unref(found);
        if (!value)
            return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error.InvalidId",
                                                              "no such menu item property");
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    }
    // Shared by Event and EventGroup. Other event kinds, such as hovering or opening a submenu,
    // are dropped, and so are ids that have no plain item behind them.
    auto clicked = [s](int32_t id, const gchar* event) {
        if (g_strcmp0(event, "clicked") != 0) return;
        auto it = s->ids.find(id);
        if (it == s->ids.end()) return;
        // The handler may change the menu: it gets its own copy of the id.
        const std::string menu_id = it->second;
        if (s->handlers.menu) s->handlers.menu(menu_id);
    };
    if (m == "Event") {
        int32_t id = 0;
        const gchar* event = nullptr;
        // The two nulls skip the event's data and timestamp, which aren't used.
        g_variant_get(args, "(i&svu)", &id, &event, nullptr, nullptr);
        clicked(id, event);
        return g_dbus_method_invocation_return_value(inv, nullptr);
    }
    if (m == "EventGroup") {
        GVariant* events = g_variant_get_child_value(args, 0);
        // The events are copied out before any handler runs, because the names read below are
        // borrowed from the variant that is released after the loop.
        std::vector<std::pair<int32_t, std::string>> list;
        for (gsize i = 0; i < g_variant_n_children(events); ++i) {
            int32_t id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
            list.emplace_back(id, event);
        }
        g_variant_unref(events);
        for (const auto& [id, event] : list) clicked(id, event.c_str());
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    }
    // set_menu() announces each change by itself, so nothing needs refreshing just before a menu
    // opens.
    if (m == "AboutToShow") return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    if (m == "AboutToShowGroup") {
        // Two empty lists: no menu needs an update and no id is reported as wrong.
        GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
        GVariant* errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", none, errors));
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
}

// Answers the fixed properties of the menu object; they don't depend on State, so the user data
// goes unnamed.
GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                   gpointer) {
    const std::string p = prop;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", prop);
    return nullptr;
}

GDBusInterfaceInfo* interface_info(const char* xml) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The node info owns its interfaces, so a reference of our own is taken before it is released.
    // Both XML texts above hold one interface, hence index 0.
    GDBusInterfaceInfo* iface = g_dbus_interface_info_ref(info->interfaces[0]);
    g_dbus_node_info_unref(info);
    return iface;
}

// There is no setter because the XML declares each property as read-only.
const GDBusInterfaceVTable kItemVTable = {item_call, item_get, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_call, menu_get, nullptr, {}};

}  // namespace

// Returns before the tray has answered; the outcome arrives later through the shown handler. Only
// the connection to the bus is made synchronously.
StatusNotifierIcon::StatusNotifierIcon(std::string id, std::string title, IconPixmap image, Handlers handlers)
    : s_(std::make_unique<State>()) {
    State* s = s_.get();
    s->id = std::move(id);
    s->title = std::move(title);
    s->tooltip = s->title;
    s->image = std::move(image);
    s->handlers = std::move(handlers);
    // An empty menu is in place before the objects are exported, so a panel that asks early gets a
    // valid root without entries.
    s->set_layout({});
    GError* err = nullptr;
    s->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!s->bus) {
        g_clear_error(&err);
        // The shown handler isn't called on this path, so the owner should check decided() after
        // construction.
        s->decided = true;  // no session bus: no watcher either
        return;
    }
    s->cancel = g_cancellable_new();
    // Parsed once and kept for the life of the process, shared by all icons.
    static GDBusInterfaceInfo* item_info = interface_info(kItemXml);
    static GDBusInterfaceInfo* menu_info = interface_info(kMenuXml);
    // Both objects are exported before the name is requested, so a panel that reacts to the name
    // finds them ready.
    s->item_reg = g_dbus_connection_register_object(s->bus, kItemPath, item_info, &kItemVTable, s, nullptr, nullptr);
    s->menu_reg = g_dbus_connection_register_object(s->bus, kMenuPath, menu_info, &kMenuVTable, s, nullptr, nullptr);
    static int serial = 0;
    // The process id and a running number keep names apart: the second icon of process 4321
    // becomes org.kde.StatusNotifierItem-4321-2.
    s->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    s->own = g_bus_own_name_on_connection(
        s->bus, s->name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->name_owned = true;
            st->try_register();
        },
        [](GDBusConnection*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->name_owned = false;
        },
        s, nullptr);
    // GLib reports the initial state as well. If no watcher is running, the second callback fires
    // and decides the matter, so the owner isn't left waiting.
    s->watch = g_bus_watch_name_on_connection(
        s->bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->watcher_there = true;
            st->try_register();
        },
        [](GDBusConnection*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->watcher_there = false;
            // A registration ends with the watcher that held it. Clearing the flag lets
            // try_register() run again when a new watcher appears, for instance after the panel
            // restarts.
            st->registered = false;
            st->host = false;
            st->decided = true;
            st->changed();
        },
        s, nullptr);
    // Used for hosts coming and going alike: it asks the watcher again instead of counting, since
    // other hosts may remain. Before registration there is nothing to update, as the registration
    // reply asks by itself.
    auto on_host = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
        auto* st = static_cast<State*>(p);
        if (st->registered) st->ask_host();
    };
    s->host_signal = g_dbus_connection_signal_subscribe(s->bus, kWatcher, kWatcher, "StatusNotifierHostRegistered",
                                                        kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host, s,
                                                        nullptr);
    s->host_gone_signal =
        g_dbus_connection_signal_subscribe(s->bus, kWatcher, kWatcher, "StatusNotifierHostUnregistered", kWatcherPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_host, s, nullptr);
}

StatusNotifierIcon::~StatusNotifierIcon() {
    State* s = s_.get();
    // Without a bus the constructor stopped early, so there is nothing to undo but the layout.
    if (s->bus) {
        // Replies still pending now end as cancelled, and their callbacks return without touching
        // State, which is about to be freed.
        g_cancellable_cancel(s->cancel);
        g_dbus_connection_signal_unsubscribe(s->bus, s->host_signal);
        g_dbus_connection_signal_unsubscribe(s->bus, s->host_gone_signal);
        g_bus_unwatch_name(s->watch);
        g_bus_unown_name(s->own);
        g_dbus_connection_unregister_object(s->bus, s->item_reg);
        g_dbus_connection_unregister_object(s->bus, s->menu_reg);
        g_object_unref(s->cancel);
        g_object_unref(s->bus);
    }
    // Outside the block because the layout is built even without a bus.
    if (s->layout) g_variant_unref(s->layout);
}

void StatusNotifierIcon::set_menu(const TrayMenu& menu) {
    s_->set_layout(menu);
    // Sent after the new layout is stored, so a panel that answers at once with GetLayout reads
    // the new menu. Parent 0 says that the whole tree has changed.
    s_->emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", s_->revision, 0));
}

void StatusNotifierIcon::set_tooltip(const std::string& text) {
    s_->tooltip = text;
    // The signal carries no text; the panel reads the ToolTip property again, so the new text has
    // to be stored first.
    s_->emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
}

// Registration without a host, or a host without registration, doesn't count as shown.
bool StatusNotifierIcon::shown() const { return s_->registered && s_->host; }
// Tells a shown() that is false for now, with the answers still on their way, from one that is a
// real no.
bool StatusNotifierIcon::decided() const { return s_->decided; }

}  // namespace wyk::tray
