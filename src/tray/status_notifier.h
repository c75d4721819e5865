#pragma once
// The tray icon as a StatusNotifierItem on the session bus: the D-Bus tray that KDE, GNOME's AppIndicator
// extension, XFCE and other panels show. Its menu is a com.canonical.dbusmenu object the panel draws itself.
// GIO only (no display); every call on the main thread, whose main context serves the bus.
#include "tray.h"

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wyk::tray {

// An icon image as the protocol carries it: ARGB32 pixels in network byte order, row after row.
struct IconPixmap {
    int width = 0, height = 0;
    std::vector<uint8_t> argb;
};
// From RGBA rows (`stride` bytes apart), as an image decoder gives them.
IconPixmap pixmap_from_rgba(const uint8_t* rgba, int width, int height, int stride);

// The menu as numbered dbusmenu items: 0 is the root; the others are numbered in the order they are listed.
struct MenuLayout {
    std::map<int32_t, std::string> ids;  // dbusmenu item -> the tray menu's own id (items only)
    GVariant* layout = nullptr;          // floating "(ia{sv}av)", root first
};
// Labels escape "_", which the panel would read as a mnemonic mark.
MenuLayout dbusmenu_layout(const TrayMenu& menu);

class StatusNotifierIcon {
public:
    struct Handlers {
        std::function<void(const std::string& menu_id)> menu;
        std::function<void()> activate;  // the icon's primary click
        std::function<void()> shown;     // shown() or decided() changed
    };
    // Joins the session bus (none: never shown), takes a name of its own and registers with the panel's
    // watcher whenever one is there.
    StatusNotifierIcon(std::string id, std::string title, IconPixmap image, Handlers handlers);
    ~StatusNotifierIcon();
    StatusNotifierIcon(const StatusNotifierIcon&) = delete;
    StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

    void set_menu(const TrayMenu& menu);
    void set_tooltip(const std::string& text);
    // Registered with a watcher that reports a panel showing the items.
    bool shown() const;
    // Whether shown() is known yet: false until the bus has said whether a watcher is there.
    bool decided() const;

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace wyk::tray
