// A window with its web view: showing, moving and sizing, focus and the monitors it is on.
#include "gtk_app.h"
#include "app_core.h"
#include "monitor_gtk.h"

#include <gdk/gdkx.h>

namespace wyk::fw::gtk {

WinErr WebWindow::show() {
    if (!win_) return "window destroyed";
    gtk_widget_show_all(GTK_WIDGET(win_));
    if (config_.focus_on_show) gtk_window_present(win_);
    return {};
}
WinErr WebWindow::hide() {
    if (!win_) return "window destroyed";
    gtk_widget_hide(GTK_WIDGET(win_));
    return {};
}
WinErr WebWindow::set_focus() {
    if (!win_) return "window destroyed";
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    // Window managers compare this time with the user's last action and may refuse focus to a
    // request that looks old. On X11 a fresh time is fetched from the server; without a realized
    // X11 window GDK_CURRENT_TIME has to do.
    guint32 ts = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(win_, ts);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}
WinErr WebWindow::unminimize() {
    if (!win_) return "window destroyed";
    gtk_window_deiconify(win_);
    return {};
}
WinErr WebWindow::set_size(double w, double h) {
    if (!win_) return "window destroyed";
    const Size max = max_window_size(current_monitor());
    int iw = to_window_size(w, max.width), ih = to_window_size(h, max.height);
    // The limits must change before the resize: GTK clamps a resize to the hints in force, so a
    // window held at its old size would otherwise stay there.
    hold_size({iw, ih});
    gtk_window_resize(win_, iw, ih);
    return {};
}
// Turns the limits that size_limits gives for this size into GTK geometry hints. Only a bound
// whose flag is set counts; with neither set, the call clears the hints set before. build_window
// uses it for the first size and set_size for later ones.
void WebWindow::hold_size(Size size) {
    const SizeLimits l = size_limits(config_, size);
    GdkGeometry g{};
    int flags = 0;
    if (l.min) {
        g.min_width = l.min->width;
        g.min_height = l.min->height;
        flags |= GDK_HINT_MIN_SIZE;
    }
    if (l.max) {
        g.max_width = l.max->width;
        g.max_height = l.max->height;
        flags |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win_, nullptr, &g, static_cast<GdkWindowHints>(flags));
}
WinErr WebWindow::set_position(int x, int y) {
    if (!win_) return "window destroyed";
    // The caller's position is in device pixels and GTK's in scaled units: at scale 2, x = 300 is
    // passed on as 150. outer_position multiplies back.
    double s = scale_factor();
    gtk_window_move(win_, to_window_position(x / s), to_window_position(y / s));
    return {};
}
WinErr WebWindow::set_visible_on_all_workspaces(bool on) {
    if (!win_) return "window destroyed";
    if (on)
        gtk_window_stick(win_);
    else
        gtk_window_unstick(win_);
    return {};
}
WinErr WebWindow::set_always_on_top(bool on) {
    if (!win_) return "window destroyed";
    gtk_window_set_keep_above(win_, on);
    config_.always_on_top = on;
    return {};
}
WinErr WebWindow::close() {
    if (!win_) return "window destroyed";
    // This only asks, as the close button would. win_ stays set until the destroy handler from
    // build_window clears it, so the window may still count as open right after this returns.
    gtk_window_close(win_);
    return {};
}
bool WebWindow::is_visible() const { return win_ && gtk_widget_get_visible(GTK_WIDGET(win_)); }
// While a global key grab is active GTK reports every window inactive; X still knows.
bool WebWindow::is_focused() const {
    if (!win_) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    GdkDisplay* d = gdk_display_get_default();
    if (!gw || !d || !GDK_IS_X11_DISPLAY(d)) return gtk_window_is_active(win_);
    Display* dpy = GDK_DISPLAY_XDISPLAY(d);
    ::Window target = GDK_WINDOW_XID(gw), focus = 0;
    int revert = 0;
    // Climbs from the focused X window towards the root until it meets this toplevel. If the focus
    // is on a direct child of the toplevel, the first round moves to the parent and the second
    // matches. The depth limit bounds the server round trips.
    XGetInputFocus(dpy, &focus, &revert);
    // The focus may sit on a child of the toplevel.
    for (int depth = 0; focus > 1 /* None, PointerRoot */ && depth < 32; ++depth) {
        if (focus == target) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, focus, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        focus = parent;
    }
    return false;
}
bool WebWindow::is_minimized() const {
    if (!win_) return false;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win_));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}
Size WebWindow::outer_size() const {
    if (!win_) return {};
    int w = 0, h = 0;
    gtk_window_get_size(win_, &w, &h);
    double s = scale_factor();
    return {static_cast<int>(w * s), static_cast<int>(h * s)};
}
Size WebWindow::inner_size() const { return outer_size(); }
Position WebWindow::outer_position() const {
    if (!win_) return {};
    int x = 0, y = 0;
    gtk_window_get_position(win_, &x, &y);
    double s = scale_factor();
    return {static_cast<int>(x * s), static_cast<int>(y * s)};
}
double WebWindow::scale_factor() const { return win_ ? gtk_widget_get_scale_factor(GTK_WIDGET(win_)) : 1.0; }
std::optional<Monitor> WebWindow::current_monitor() const {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = nullptr;
    // A window not yet realized has no GdkWindow, so the primary monitor stands in, then the first
    // one, since a display may name no primary. With no monitor, to_monitor gets null and gives
    // nullopt.
    GdkWindow* gw = win_ ? gtk_widget_get_window(GTK_WIDGET(win_)) : nullptr;
    if (gw) m = gdk_display_get_monitor_at_window(d, gw);
    if (!m) m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return to_monitor(m);
}
std::optional<Monitor> WebWindow::primary_monitor() const {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
    return to_monitor(m);
}

std::optional<Monitor> WebWindow::to_monitor(GdkMonitor* m) { return monitor_record(m); }

}  // namespace wyk::fw::gtk

namespace wyk::fw {

// GDK reports geometry and work area in scaled units; both are multiplied by the monitor's own
// scale, so 1920 by 1080 at scale 2 becomes 3840 by 2160. The name keeps its default when GDK
// knows no model.
std::optional<Monitor> monitor_record(GdkMonitor* m) {
    if (!m) return std::nullopt;
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    int s = gdk_monitor_get_scale_factor(m);
    Monitor out;
    out.x = g.x * s;
    out.y = g.y * s;
    out.width = g.width * s;
    out.height = g.height * s;
    out.work_x = w.x * s;
    out.work_y = w.y * s;
    out.work_width = w.width * s;
    out.work_height = w.height * s;
    out.scale = s;
    if (const char* model = gdk_monitor_get_model(m)) out.name = model;
    return out;
}

}  // namespace wyk::fw
