#pragma once
// Bodies of the window commands: the quick-chat bar, the chat cards, the meeting card and the main window,
// with the placement of the utility windows.
#include "framework/app_handle.h"
#include "platform/command_result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyk {

struct MeetingCardPayload {
    std::string recap_id;
    std::optional<std::string> title;
    std::optional<std::string> starts_at_iso;
    std::optional<std::string> meeting_url;
};

// Reads a payload object (or a four-element array in key order). On failure `reason` names the problem.
bool meeting_card_payload_from_json(const nlohmann::json& j, MeetingCardPayload& out, std::string& reason);
// All four keys in order, absent values as null.
Json meeting_card_payload_to_json(const MeetingCardPayload& p);

CmdResult show_quick_chat(fw::AppHandle& app);
CmdResult hide_quick_chat(fw::AppHandle& app);
CmdResult show_chat_cards(fw::AppHandle& app);
CmdResult hide_chat_cards(fw::AppHandle& app);
// The size is kept to the window's minimum (280 x 60) and its monitor's work area; non-finite values are refused.
CmdResult resize_chat_cards(fw::AppHandle& app, double width, double height);
CmdResult show_meeting_card(fw::AppHandle& app, const MeetingCardPayload& payload);
CmdResult hide_meeting_card(fw::AppHandle& app);
CmdResult show_main_window(fw::AppHandle& app, const std::optional<std::string>& conversation_id);

// Last known rectangle of the tray icon, physical pixels.
struct TrayRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TrayRect&) const = default;
};
void store_tray_anchor(int32_t x, int32_t y, int32_t width, int32_t height);
std::optional<TrayRect> stored_tray_anchor();
void clear_tray_anchor();  // tests
// Reads the tray icon's rectangle now; the tray installs it. Without one, cards use the stored anchor.
using TrayRectSource = std::function<std::optional<TrayRect>(fw::AppHandle&)>;
void set_tray_rect_source(TrayRectSource source);

// A page's chat-cards size in logical pixels: rounded, kept between the window's minimum and the work area
// of its monitor (16384 without one); an error text for a value that is not finite.
std::variant<fw::Size, std::string> chat_cards_size(double width, double height,
                                                    const std::optional<fw::Monitor>& monitor);

// Pure placement rules (physical pixels).
// Card next to the tray icon when the anchor lies wholly on the monitor, else the bottom-right corner.
fw::Position card_position(const fw::Monitor& m, const std::optional<TrayRect>& anchor, uint32_t width,
                           uint32_t height);
// Quick-chat bar: centred horizontally, its top 15 % of the monitor's height below the monitor's top.
fw::Position quick_chat_position(const fw::Monitor& m, int width);
// First monitor whose rectangle holds the point (right and bottom edges outside).
std::optional<fw::Monitor> monitor_at(const std::vector<fw::Monitor>& monitors, int x, int y);
// Logical to physical: multiply, round halves away from zero, clamp to 0..4294967295, NaN gives 0.
uint32_t to_physical_size(double logical, double scale);
// Scale factor of a window: its monitor's, else the primary monitor's, else 1.0.
double window_scale_factor(const fw::Window& w);

// Places a card window of the given physical size (next to the tray icon or in a corner of its monitor).
void position_card(fw::AppHandle& app, fw::Window& w, uint32_t width, uint32_t height);

// Where the pointer is and which monitors exist (physical pixels). The GTK side installs these; without
// them the quick-chat bar goes to its window's own monitor.
struct ScreenQuery {
    std::function<std::optional<fw::Position>()> pointer;
    std::function<std::optional<std::vector<fw::Monitor>>()> monitors;
};
void set_screen_query(ScreenQuery q);

}  // namespace wyk
