/*
 * Connects the toolkit-independent desktop code to GDK and the global key grabs.
 * install_desktop_services hands over plain functions for pointer, monitors and screen capture,
 * which the other modules call later; register_startup_shortcuts does that first and then passes a
 * shortcut service to the shared start-up code. A key press comes back through that service's
 * callback into on_global_shortcut.
 */
#include "desktop_gtk.h"

#include "framework/global_shortcut.h"
#include "file_commands.h"
#include "framework/monitor_gtk.h"
#include "shortcuts.h"
#include "window_commands.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace wyk {
namespace {

std::optional<fw::Position> pointer_position() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(d);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    // GDK reports logical coordinates; multiplying by the monitor's scale gives device pixels, so
    // (100, 50) at scale 2 becomes (200, 100). With no monitor found the scale is 1.
    return fw::Position{x * s, y * s};
}

std::optional<std::vector<fw::Monitor>> monitors() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::nullopt;
    std::vector<fw::Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(*fw::monitor_record(m));
    return out;
}

// The X11 root window as a PNG in Base64 (main thread, where commands run).
CmdResult capture_root_window() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return CmdResult::err("screen capture needs an X11 display");
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = root ? gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root))
                           : nullptr;
    if (!shot) return CmdResult::err("the screen could not be captured");
    gchar* png = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(shot, &png, &size, "png", &error, nullptr);
    // The encoded PNG is a separate buffer, so the pixbuf can go before the result is checked; the
    // buffer itself is freed after the Base64 copy is made.
    g_object_unref(shot);
    if (!saved) {
        std::string why = error ? error->message : "PNG encoding failed";
        if (error) g_error_free(error);
        return CmdResult::err("the screen could not be captured: " + why);
    }
    std::string encoded = base64_encode(std::string_view(png, size));
    g_free(png);
    return CmdResult::ok(encoded);
}

// Binding and unbinding both derive the key text through gtk_accelerator, so the same Shortcut
// finds its grab again. The service keeps a reference to the application, which must outlive it
// and its bindings.
class KeybinderService : public ShortcutService {
public:
    explicit KeybinderService(fw::AppHandle& app) : app_(app) {}
    std::optional<std::string> register_shortcut(const Shortcut& s) override {
        fw::AppHandle* app = &app_;
        // The callback holds its own copy of the shortcut, since `s` is gone by the time the key
        // is pressed; it reports presses only.
        return fw::bind_global_shortcut(gtk_accelerator(s), [app, s] { on_global_shortcut(*app, s, true); });
    }
    void unregister_shortcut(const Shortcut& s) override { fw::unbind_global_shortcut(gtk_accelerator(s)); }

private:
    fw::AppHandle& app_;
};

}  // namespace

void install_desktop_services(fw::AppHandle& app) {
    // Later calls return here, so both callers may ask for the installation in either order.
    static bool done = false;
    if (done) return;
    done = true;
    set_screen_query(ScreenQuery{pointer_position, monitors});
    set_screen_capture(capture_root_window);
}

void register_startup_shortcuts(fw::AppHandle& app) {
    install_desktop_services(app);
    // Without an X11 display every registration answers why.
    register_startup_shortcuts_with(app, std::make_shared<KeybinderService>(app));
}

}  // namespace wyk
