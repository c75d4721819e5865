// A minimal XEmbed system tray for desktop tests: owns _NET_SYSTEM_TRAY_S<screen>, docks the icons that ask
// for it into a small window at a fixed place, and prints each docked icon's window id and rectangle.
//   wyk_tray_host [x y]     (default: bottom-right of the screen, 200 x 40)
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Set in main before the event filter is installed, because on_event packs every new socket into
// it.
GtkWidget* box = nullptr;
Atom opcode_atom;
// Screen position requested for the tray window. Allocations are relative to that window, so
// on_allocate adds these to print screen coordinates.
int origin_x = 0, origin_y = 0;

// Where an icon sits on the screen: "icon <x> <y> <width> <height>".
void on_allocate(GtkWidget*, GdkRectangle* a, gpointer) {
    std::printf("icon %d %d %d %d\n", origin_x + a->x, origin_y + a->y, a->width, a->height);
    std::fflush(stdout);
}

// Sees raw X events for the tray window before GDK handles them. A dock request is consumed;
// anything else goes on to GDK untouched.
GdkFilterReturn on_event(GdkXEvent* xev, GdkEvent*, gpointer) {
    auto* e = static_cast<XEvent*>(xev);
    if (e->type != ClientMessage || e->xclient.message_type != opcode_atom) return GDK_FILTER_CONTINUE;
    if (e->xclient.data.l[1] != 0) return GDK_FILTER_CONTINUE;  // SYSTEM_TRAY_REQUEST_DOCK
    const Window icon = static_cast<Window>(e->xclient.data.l[2]);
    GtkWidget* socket = gtk_socket_new();
    gtk_widget_set_size_request(socket, 24, 24);
    gtk_box_pack_start(GTK_BOX(box), socket, FALSE, FALSE, 0);
    // Connected before the socket is shown, so the first allocation is printed too.
    g_signal_connect(socket, "size-allocate", G_CALLBACK(on_allocate), nullptr);
    gtk_widget_show(socket);
    // GTK requires the socket to sit inside a toplevel window before an id is added, hence the
    // packing above.
    gtk_socket_add_id(GTK_SOCKET(socket), icon);
    std::printf("docked 0x%lx\n", icon);
    std::fflush(stdout);
    return GDK_FILTER_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before gtk_init, which picks the backend; sockets and window XIDs exist under X11
    // only.
    setenv("GDK_BACKEND", "x11", 1);
    gtk_init(&argc, &argv);
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    GdkScreen* screen = gdk_screen_get_default();
    const int screen_number = gdk_x11_screen_get_screen_number(screen);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_default_size(GTK_WINDOW(win), 200, 40);
    box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(win), box);
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &area);
    // Both coordinates are needed, otherwise the default corner is used: a 1920 x 1080 monitor at
    // 0,0 gives 1720,1040.
    const int x = argc > 2 ? std::atoi(argv[1]) : area.x + area.width - 200;
    const int y = argc > 2 ? std::atoi(argv[2]) : area.y + area.height - 40;
    gtk_window_move(GTK_WINDOW(win), x, y);
    origin_x = x;
    origin_y = y;
    gtk_widget_show_all(win);

    // The window has a GdkWindow, and so an XID, only after show_all has realized it.
    const Window owner = GDK_WINDOW_XID(gtk_widget_get_window(win));
    const std::string sel_name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen_number);
    const Atom selection = XInternAtom(dpy, sel_name.c_str(), False);
    opcode_atom = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom orientation = XInternAtom(dpy, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    // Xlib reads format 32 property data as an array of long, even where long has 64 bits, so the
    // type matters.
    long horizontal = 0;
    XChangeProperty(dpy, owner, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(dpy, selection, owner, CurrentTime);
    // Read back because the set call does not report whether ownership was obtained.
    if (XGetSelectionOwner(dpy, selection) != owner) {
        std::fprintf(stderr, "another tray owns %s\n", sel_name.c_str());
        return 1;
    }
    // Tell waiting icons that a tray is here.
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = RootWindow(dpy, screen_number);
    m.message_type = XInternAtom(dpy, "MANAGER", False);
    m.format = 32;
    m.data.l[0] = CurrentTime;
    m.data.l[1] = static_cast<long>(selection);
    m.data.l[2] = static_cast<long>(owner);
    XSendEvent(dpy, m.window, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XFlush(dpy);

    // Installed after the broadcast, yet early requests still reach it, since GDK dispatches
    // events once gtk_main runs.
    gdk_window_add_filter(gtk_widget_get_window(win), on_event, nullptr);
    std::printf("tray ready at %d,%d\n", x, y);
    std::fflush(stdout);
    gtk_main();
    return 0;
}
