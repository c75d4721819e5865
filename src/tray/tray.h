#pragma once
// The tray icon: its menu fed by the backend's running status, its tooltip, the menu and click handlers, and
// the icon's screen rectangle used to place the cards. The icon itself is behind TrayHost (GTK side).
#include "framework/app_handle.h"
#include "lib/desktop/window_commands.h"
#include "platform/command_result.h"
#include "running_status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyk::tray {

struct MenuEntry {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;  // empty for separators and the submenu
    std::string text;
    bool enabled = true;
    std::vector<MenuEntry> children;
    bool operator==(const MenuEntry&) const = default;
};
using TrayMenu = std::vector<MenuEntry>;

// "●" agent, "◷" task, "»" sequence, "·" anything else.
std::string kind_symbol(const std::string& kind);
std::string item_label(const RunningItem& item);
// A running item's menu id names its kind and id: "running:" followed by the JSON array [kind, id].
std::string running_item_menu_id(const RunningItem& item);
TrayMenu build_tray_menu(const RunningStatus& status);
std::string tray_signature(const RunningStatus& status);
std::string tray_tooltip(const RunningStatus& status);

// The icon's rectangle as the icon reports it: logical units (times the scale factor) or physical pixels.
struct IconRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool logical = true;
};

// The native icon. Called on the main thread only.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual std::optional<std::string> set_menu(const TrayMenu& menu) = 0;  // error text
    virtual std::optional<std::string> set_tooltip(const std::string& text) = 0;
    virtual std::optional<IconRect> rect() = 0;
    // Whether a tray host (a panel) shows the icon now.
    virtual bool shown() = 0;
};

struct IconEvent {
    enum class Type { Click, DoubleClick, Enter, Move, Leave } type = Type::Click;
    enum class Button { Left, Right, Middle } button = Button::Left;
    enum class State { Up, Down } state = State::Up;
};

// Builds the icon from the first menu and the tooltip "WYK"; an error text when it cannot.
using TrayHostFactory =
    std::function<std::unique_ptr<TrayHost>(const TrayMenu& menu, const std::string& tooltip, std::string* error)>;

// Builds the icon, stores it, reads its rectangle and (when asked) starts the status poller.
CmdResult init_tray_with(fw::AppHandle& app, const TrayHostFactory& factory, bool start_poller);
// Main thread. Applies a status: refreshes the anchor rectangle; rebuilds the menu and tooltip when the
// status's signature changed. An error text when the icon refused the menu or tooltip.
std::optional<std::string> refresh_tray(fw::AppHandle& app, const RunningStatus& status);
void on_tray_menu_event(fw::AppHandle& app, const std::string& id);
void on_tray_icon_event(fw::AppHandle& app, const IconEvent& event);
// Reads the icon's rectangle now (storing it as the anchor), else the last stored one.
std::optional<TrayRect> current_tray_rect(fw::AppHandle& app);
// Whether the user can reach the app through a tray icon now.
bool tray_shown();
// After the user closed a window: with no tray to come back through, closing the main window quits (and
// `first_quit_notice` runs, to say so once); otherwise the app runs on without it.
void on_window_closed(fw::AppHandle& app, const std::string& label, const std::function<void()>& first_quit_notice);
// Forgets the icon and the last signature (tests).
void reset_tray_for_tests();

// Backend requests (both carry the backend token).
std::optional<RunningStatus> fetch_running_status(const std::string& url);
void stop_scripts_thread(uint16_t port);
// Every 2 s: fetch the status and apply it on the main thread. Ends when the shell is shutting down.
void tray_status_poller(fw::AppHandle& app);

}  // namespace wyk::tray

namespace wyk {
// Builds the tray icon (a StatusNotifierItem, with a GtkStatusIcon for XEmbed trays when no panel shows
// the former) and starts the status poller.
CmdResult init_tray(fw::AppHandle& app);
}  // namespace wyk
