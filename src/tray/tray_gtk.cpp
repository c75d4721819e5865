// The tray icon: a StatusNotifierItem on the session bus for the panels that show those, and a GtkStatusIcon
// for an XEmbed system tray where none does. The XEmbed icon gives the left click, the tooltip and the
// icon's rectangle; with no tray host of either kind the icon is simply not shown.
#include "status_notifier.h"
#include "tray.h"

#include "lib/log.h"

#include <gtk/gtk.h>

#include <cstddef>

namespace wyk::tray {
// The icon's PNG data, defined in another source file. The size is a separate symbol because
// sizeof cannot be applied to an array of unknown length.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

namespace {

// GTK 3 marks GtkStatusIcon and gtk_menu_popup as deprecated. This silences the warnings up to the
// matching end macro.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GdkPixbuf* decode_icon(std::string* error) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    // Closing marks the end of the data and is where a truncated image is reported, so it must
    // succeed too. The chain stops at the first failure, leaving err set at most once.
    if (loader && gdk_pixbuf_loader_write(loader, kTrayIconPng, kTrayIconPngSize, &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns, so an extra reference is taken before the loader
        // is released. The caller must drop that reference.
        if (pb) g_object_ref(pb);
        g_object_unref(loader);
        return pb;
    }
    if (error) *error = err ? err->message : "tray image could not be decoded";
    if (err) g_error_free(err);
    if (loader) {
        // The loader has to be closed before its last reference goes, or the library warns. The
        // error is ignored here because the first message has already been passed on.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    return nullptr;
}

// The XEmbed icon with its GTK menu. Its signal handlers receive the object's address, so it must
// stay in place for as long as the icon can emit signals.
class StatusIconHost : public TrayHost {
public:
    StatusIconHost(fw::AppHandle& app, GdkPixbuf* image) : app_(app) {
        icon_ = gtk_status_icon_new_from_pixbuf(image);
        gtk_status_icon_set_title(icon_, "WYK");
        // The left click is taken from the button release, and GTK emits popup-menu when the
        // context menu is asked for.
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&StatusIconHost::on_release), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(&StatusIconHost::on_popup), this);
    }
    // The icon lives until the process ends; nothing is torn down after the toolkit is gone.
    ~StatusIconHost() override = default;

    // Replaces the whole menu instead of editing it. The new one is complete before the old one is
    // destroyed, and destroying it also frees its items and their ids.
    std::optional<std::string> set_menu(const TrayMenu& menu) override {
        GtkWidget* m = build(menu);
        if (menu_) gtk_widget_destroy(menu_);
        menu_ = m;
        return std::nullopt;
    }
    std::optional<std::string> set_tooltip(const std::string& text) override {
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
        return std::nullopt;
    }
    // Visibility is only what was requested. The icon counts as shown once a system tray has
    // actually embedded it.
    bool shown() override { return gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_); }
    void set_visible(bool on) { gtk_status_icon_set_visible(icon_, on); }
    // Nothing is reported for a hidden, unembedded or zero-sized icon, so the last good anchor is
    // kept. The final true marks the values as logical units, to be multiplied by the scale
    // factor.
    std::optional<IconRect> rect() override {
        if (!shown()) return std::nullopt;
        GdkRectangle area{};
        if (!gtk_status_icon_get_geometry(icon_, nullptr, &area, nullptr)) return std::nullopt;
        if (area.width <= 0 || area.height <= 0) return std::nullopt;
        return IconRect{double(area.x), double(area.y), double(area.width), double(area.height), true};
    }

private:
    // Calls itself for submenus. Only plain items get an id and a handler, so choosing a submenu
    // or separator reports nothing.
    GtkWidget* build(const TrayMenu& entries) {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& e : entries) {
            GtkWidget* w = nullptr;
            switch (e.kind) {
                case MenuEntry::Kind::Separator: w = gtk_separator_menu_item_new(); break;
                case MenuEntry::Kind::Submenu:
                    w = gtk_menu_item_new_with_label(e.text.c_str());
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), build(e.children));
                    break;
                case MenuEntry::Kind::Item:
                    w = gtk_menu_item_new_with_label(e.text.c_str());
                    gtk_widget_set_name(w, e.id.c_str());
                    // The item keeps its own copy of the id, since the menu model may be gone by
                    // the time it is chosen. GTK frees the copy with the item.
                    g_object_set_data_full(G_OBJECT(w), "wyk-id", g_strdup(e.id.c_str()), g_free);
                    g_signal_connect(w, "activate", G_CALLBACK(&StatusIconHost::on_item), this);
                    break;
            }
            gtk_widget_set_sensitive(w, e.enabled);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
        // GTK 3 widgets start out hidden, so without this the menu would open empty.
        gtk_widget_show_all(menu);
        return menu;
    }

    static void on_item(GtkMenuItem* item, gpointer self) {
        auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wyk-id"));
        if (id) on_tray_menu_event(static_cast<StatusIconHost*>(self)->app_, id);
    }
    // Button 1 is the left one and others are ignored. It is passed on as a released left click,
    // the one event that on_tray_icon_event acts on. Returning FALSE lets other handlers see it
    // too.
    static gboolean on_release(GtkStatusIcon*, GdkEventButton* ev, gpointer self) {
        if (ev->button == 1) {
            on_tray_icon_event(static_cast<StatusIconHost*>(self)->app_,
                               IconEvent{IconEvent::Type::Click, IconEvent::Button::Left, IconEvent::State::Up});
        }
        return FALSE;
    }
    static void on_popup(GtkStatusIcon* icon, guint button, guint time, gpointer self) {
        auto* host = static_cast<StatusIconHost*>(self);
        // No menu exists until the first set_menu, and a request before then is ignored.
        if (!host->menu_) return;
        gtk_menu_popup(GTK_MENU(host->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
    }

    fw::AppHandle& app_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// Both icons behind one: the StatusNotifierItem where a panel shows it, else the XEmbed icon. The XEmbed
// icon waits until the bus has answered, so a panel that shows both kinds never shows it for a moment.
class TrayHosts : public TrayHost {
public:
    // The handlers capture this and app, so the object must not move and app must outlive it. The
    // XEmbed icon is hidden first and follow decides later whether to show it.
    TrayHosts(fw::AppHandle& app, GdkPixbuf* image) : xembed_(app, image) {
        xembed_.set_visible(false);
        // The row stride is passed along because pixbuf rows may be padded beyond the width of
        // their pixels.
        const auto pixels = pixmap_from_rgba(gdk_pixbuf_get_pixels(image), gdk_pixbuf_get_width(image),
                                             gdk_pixbuf_get_height(image), gdk_pixbuf_get_rowstride(image));
        sni_ = std::make_unique<StatusNotifierIcon>(
            "wyk-main", "WYK", pixels,
            StatusNotifierIcon::Handlers{
                [&app](const std::string& id) { on_tray_menu_event(app, id); },
                [&app] {
                    on_tray_icon_event(app, IconEvent{IconEvent::Type::Click, IconEvent::Button::Left,
                                                      IconEvent::State::Up});
                },
                [this] { follow(); }});
        // Settles the starting state. It has to come after sni_ is assigned, because follow reads
        // it.
        follow();
    }
    // Both icons get each menu whichever one is shown, so a later switch finds the hidden one up
    // to date. The tooltip is handled the same way.
    std::optional<std::string> set_menu(const TrayMenu& menu) override {
        sni_->set_menu(menu);
        return xembed_.set_menu(menu);
    }
    std::optional<std::string> set_tooltip(const std::string& text) override {
        sni_->set_tooltip(text);
        return xembed_.set_tooltip(text);
    }
    // Only the XEmbed icon can report a position. While the StatusNotifierItem is in use that icon
    // is hidden, so the result is empty and the stored anchor stands.
    std::optional<IconRect> rect() override { return xembed_.rect(); }
    bool shown() override { return sni_->shown() || xembed_.shown(); }

private:
    // Unset never results from follow's choice, so its first call always applies a state. Waiting
    // means the bus has not answered yet, and the XEmbed icon stays hidden.
    enum class Way { Unset, Waiting, Sni, Xembed };
    // Runs at construction and whenever the notifier reports a change, so the icon can move either
    // way as panels come and go. Returning early when nothing changed limits the log to one line
    // per switch.
    void follow() {
        const Way way = sni_->shown() ? Way::Sni : sni_->decided() ? Way::Xembed : Way::Waiting;
        if (way == way_) return;
        way_ = way;
        xembed_.set_visible(way == Way::Xembed);
        if (way == Way::Sni) write_stderr_line("[WYK tray] icon shown as a StatusNotifierItem");
        if (way == Way::Xembed)
            write_stderr_line("[WYK tray] no StatusNotifierItem host: the icon goes to an XEmbed tray if there is one");
    }
    // Declared before sni_, so it is built first and destroyed last, and follow never meets a
    // missing XEmbed icon.
    StatusIconHost xembed_;
    std::unique_ptr<StatusNotifierIcon> sni_;
    Way way_ = Way::Unset;
};

}  // namespace
}  // namespace wyk::tray

namespace wyk {

CmdResult init_tray(fw::AppHandle& app) {
    auto factory = [&app](const tray::TrayMenu& menu, const std::string& tooltip,
                          std::string* error) -> std::unique_ptr<tray::TrayHost> {
        // Checked before any GTK icon is created, since those need a display. The text set here
        // becomes the error that init_tray returns.
        if (!gdk_display_get_default()) {
            if (error) *error = "no display for the tray icon";
            return nullptr;
        }
        GdkPixbuf* image = tray::decode_icon(error);
        if (!image) return nullptr;
        auto host = std::make_unique<tray::TrayHosts>(app, image);
        // Drops the reference from decode_icon. The status icon holds its own, and the pixels for
        // the bus were converted in the constructor.
        g_object_unref(image);
        // The constructor sets neither menu nor tooltip, so the factory applies the first ones
        // before handing the host over.
        host->set_menu(menu);
        host->set_tooltip(tooltip);
        return host;
    };
    return tray::init_tray_with(app, factory, true);
}

}  // namespace wyk
