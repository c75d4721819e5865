/*
 * Places, shows, hides and resizes the utility windows and announces the changes as events. A
 * command finds its window by label, picks a monitor, computes a position in 64-bit physical
 * pixels with a pure function, then moves and shows the window. Card windows sit next to the tray
 * icon if its rectangle is known and lies on that monitor, otherwise in the bottom-right corner.
 * The tray anchor, tray source and screen query are process-wide, each behind its own mutex, and
 * the callbacks are copied out and run with no lock held.
 */
#include "window_commands.h"

#include "main_window.h"

#include "lib/commands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace wyk {
namespace {

std::mutex anchor_mu;
std::optional<TrayRect> TRAY_ANCHOR_RECT;

std::mutex screen_mu;
ScreenQuery screen_query;

std::mutex tray_source_mu;
TrayRectSource tray_rect_source;

// The largest side a page may ask for, logical pixels, whatever the monitor.
constexpr double kMaxWindowSide = 16384;

// Brings results computed in 64 bits back to int32_t by holding them at the limits instead of
// wrapping.
int32_t clamp_i32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Truncates toward zero into the signed 32-bit range; NaN gives 0.
int32_t trunc_i32(double v) {
    if (std::isnan(v)) return 0;
    // Tested before the cast, since converting an out-of-range double to an integer is undefined.
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Prefers the monitor the window is on, then the primary one; nothing if neither is known.
std::optional<fw::Monitor> window_monitor(const fw::Window& w) {
    if (auto m = w.current_monitor()) return m;
    return w.primary_monitor();
}

// Some window managers drop the first focus request of a window just shown: ask again shortly after.
void refocus_quick_chat_later(fw::AppHandle& app) {
    // Looks the window up again when the timer fires, because it may be gone by then. The app is
    // captured by reference and so must outlive the timer.
    app.post_after(50, [&app] {
        if (auto* w = app.window("quick-chat")) (void)w->set_focus();
    });
}

// Takes the minimum from the window's own configuration, so the resize limit and the window's
// limit cannot drift apart. A side with no minimum counts as 0.
fw::Size chat_cards_min_size() {
    for (const auto& c : utility_window_configs())
        if (c.label == "chat-cards")
            return {static_cast<int>(c.min_width.value_or(0)), static_cast<int>(c.min_height.value_or(0))};
    return {};
}

// Null means no value. For another non-string type it fills in reason and throws;
// meeting_card_payload_from_json catches that and returns false, ignoring the exception's text.
std::optional<std::string> read_optional_text(const nlohmann::json& v, const char* key, std::string& reason) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) {
        reason = "invalid type: " + describe_json_value(v) + ", expected a string or null for `" + key + "`";
        throw std::invalid_argument(reason);
    }
    return v.get<std::string>();
}

}  // namespace

// Accepts an object or a four-element array in the order of keys. Fields are collected in a local
// payload, so out stays unchanged when the result is false and reason says why.
bool meeting_card_payload_from_json(const nlohmann::json& j, MeetingCardPayload& out, std::string& reason) {
    static const char* const keys[] = {"recap_id", "title", "starts_at_iso", "meeting_url"};
    MeetingCardPayload p;
    try {
        if (j.is_array()) {
            if (j.size() < 4) {
                reason = "invalid length " + std::to_string(j.size()) +
                         ", expected struct MeetingCardPayload with 4 elements";
                return false;
            }
            if (j.size() > 4) {
                reason = "trailing characters: fewer elements in array";
                return false;
            }
            if (!j[0].is_string()) {
                reason = "invalid type: " + describe_json_value(j[0]) + ", expected a string";
                return false;
            }
            p.recap_id = j[0].get<std::string>();
            p.title = read_optional_text(j[1], keys[1], reason);
            p.starts_at_iso = read_optional_text(j[2], keys[2], reason);
            p.meeting_url = read_optional_text(j[3], keys[3], reason);
        } else if (j.is_object()) {
            auto id = j.find("recap_id");
            if (id == j.end()) {
                reason = "missing field `recap_id`";
                return false;
            }
            if (!id->is_string()) {
                reason = "invalid type: " + describe_json_value(*id) + ", expected a string for `recap_id`";
                return false;
            }
            p.recap_id = id->get<std::string>();
            // A missing key and an explicit null both give an empty optional; keys not asked for
            // are ignored.
            auto opt = [&](const char* key) -> std::optional<std::string> {
                auto it = j.find(key);
                if (it == j.end()) return std::nullopt;
                return read_optional_text(*it, key, reason);
            };
            p.title = opt(keys[1]);
            p.starts_at_iso = opt(keys[2]);
            p.meeting_url = opt(keys[3]);
        } else {
            reason = "invalid type: " + describe_json_value(j) + ", expected struct MeetingCardPayload";
            return false;
        }
    } catch (const std::invalid_argument&) {
        return false;
    }
    out = std::move(p);
    return true;
}

Json meeting_card_payload_to_json(const MeetingCardPayload& p) {
    // Empty optionals become null, so the receiver finds all four keys each time.
    auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    j["recap_id"] = p.recap_id;
    j["title"] = opt(p.title);
    j["starts_at_iso"] = opt(p.starts_at_iso);
    j["meeting_url"] = opt(p.meeting_url);
    return j;
}

void store_tray_anchor(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard l(anchor_mu);
    TRAY_ANCHOR_RECT = TrayRect{x, y, width, height};
}

std::optional<TrayRect> stored_tray_anchor() {
    std::lock_guard l(anchor_mu);
    return TRAY_ANCHOR_RECT;
}

void clear_tray_anchor() {
    std::lock_guard l(anchor_mu);
    TRAY_ANCHOR_RECT.reset();
}

uint32_t to_physical_size(double logical, double scale) {
    // Rounds halves away from zero: 200.6 at scale 1.5 is 300.9, giving 301. NaN and negative
    // results become 0.
    double v = std::round(logical * scale);
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

// Uses the same order as window_monitor, so the scale belongs to the monitor the card is placed
// on.
double window_scale_factor(const fw::Window& w) {
    if (auto m = w.current_monitor()) return m->scale;
    if (auto m = w.primary_monitor()) return m->scale;
    return 1.0;
}

// All inputs and the result are physical pixels. The anchor is used if it lies wholly on the
// monitor; otherwise the card goes to the bottom-right corner.
fw::Position card_position(const fw::Monitor& m, const std::optional<TrayRect>& anchor, uint32_t width,
                           uint32_t height) {
    // Widened to 64 bits so that sums of coordinates and sizes near the 32-bit limits cannot
    // overflow.
    const int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
    // Margin and gap are logical sizes scaled and truncated: at scale 1.25 they are 15 and 5.
    const int64_t margin = trunc_i32(12.0 * m.scale);
    const int64_t gap = trunc_i32(4.0 * m.scale);
    const int64_t w = std::min<int64_t>(width, std::numeric_limits<int32_t>::max());
    const int64_t h = std::min<int64_t>(height, std::numeric_limits<int32_t>::max());

    bool usable = false;
    if (anchor) {
        const int64_t ax = anchor->x, ay = anchor->y, aw = anchor->width, ah = anchor->height;
        usable = ax >= mx && ay >= my && ax + aw <= mx + mw && ay + ah <= my + mh;
    }
    int64_t x, y;
    if (usable) {
        const int64_t ax = anchor->x, ay = anchor->y, aw = anchor->width, ah = anchor->height;
        x = ax + aw / 2 - w / 2;
        // Compares the middles of icon and monitor: an icon in the lower half gets the card above
        // it, otherwise below, so the card opens toward the larger space.
        if (ay + ah / 2 > my + mh / 2)
            y = ay - h - gap;
        else
            y = ay + ah + gap;
        // Keeps the margin to the bottom edge even next to an icon.
        y = std::min(y, my + mh - h - margin);
    } else {
        x = mx + mw - w - margin;
        y = my + mh - h - margin;
    }
    // The left edge is applied last, and the top edge likewise below, so a card larger than the
    // monitor keeps its top-left corner visible.
    x = std::max(std::min(x, mx + mw - w), mx);
    y = std::max(y, my);
    return {clamp_i32(x), clamp_i32(y)};
}

// Centres a width in physical pixels and puts the top 15% down the monitor: 1440 high gives 216.
fw::Position quick_chat_position(const fw::Monitor& m, int width) {
    const int64_t x = static_cast<int64_t>(m.x) + (static_cast<int64_t>(m.width) - width) / 2;
    const double s = m.scale;
    const int64_t y = static_cast<int64_t>(m.y) + trunc_i32((m.height * 0.15 / s) * s);
    return {clamp_i32(x), clamp_i32(y)};
}

// The right and bottom edges are outside, and the first match wins. The sums are 64-bit so that a
// far-off monitor cannot overflow them.
std::optional<fw::Monitor> monitor_at(const std::vector<fw::Monitor>& monitors, int x, int y) {
    for (const auto& m : monitors) {
        if (m.x <= x && static_cast<int64_t>(x) < static_cast<int64_t>(m.x) + m.width && m.y <= y &&
            static_cast<int64_t>(y) < static_cast<int64_t>(m.y) + m.height)
            return m;
    }
    return std::nullopt;
}

// An empty source turns the lookup off, and position_card then relies on the stored anchor.
void set_tray_rect_source(TrayRectSource source) {
    std::lock_guard l(tray_source_mu);
    tray_rect_source = std::move(source);
}

// Turns a requested logical size into the one the window will get, or into an error text when a
// side is not finite.
std::variant<fw::Size, std::string> chat_cards_size(double width, double height,
                                                    const std::optional<fw::Monitor>& monitor) {
    if (!std::isfinite(width) || !std::isfinite(height))
        return std::string("resize_chat_cards: width and height must be finite numbers");
    const fw::Size min = chat_cards_min_size();
    // The monitor's work area in logical pixels; the window's minimum wins over a smaller one.
    auto side = [&](double v, int least, int work) {
        double most = kMaxWindowSide;
        // A work area of 0 or less sets no limit, and a scale that is not positive counts as 1.
        // Rounded down, so that 1921 pixels at scale 2 allow 960.
        if (monitor && work > 0) most = std::min(most, std::floor(work / (monitor->scale > 0 ? monitor->scale : 1.0)));
        // The limits are applied while the value is still a double, so 1e300 never reaches the
        // cast to int. The minimum comes last and wins.
        return static_cast<int>(std::max(std::min(std::round(v), most), static_cast<double>(least)));
    };
    return fw::Size{side(width, min.width, monitor ? monitor->work_width : 0),
                    side(height, min.height, monitor ? monitor->work_height : 0)};
}

void set_screen_query(ScreenQuery q) {
    std::lock_guard l(screen_mu);
    screen_query = std::move(q);
}

void position_card(fw::AppHandle& app, fw::Window& w, uint32_t width, uint32_t height) {
    auto m = window_monitor(w);
    // Without a monitor there is nothing to place against, so the window stays where it is.
    if (!m) return;
    std::optional<TrayRect> anchor;
    TrayRectSource source;
    {
        // Copied so that the lock is released before the call; a source that called
        // set_tray_rect_source under this mutex would deadlock.
        std::lock_guard l(tray_source_mu);
        source = tray_rect_source;
    }
    // The live rectangle comes first; the stored anchor serves when there is no source or it has
    // no answer.
    if (source) anchor = source(app);
    if (!anchor) anchor = stored_tray_anchor();
    auto pos = card_position(*m, anchor, width, height);
    (void)w.set_position(pos.x, pos.y);
}

CmdResult show_quick_chat(fw::AppHandle& app) {
    auto* w = app.window("quick-chat");
    if (!w) return CmdResult::err("quick-chat window not found");

    ScreenQuery q;
    {
        std::lock_guard l(screen_mu);
        q = screen_query;
    }
    std::optional<fw::Monitor> monitor;
    // Both callbacks and both answers are needed; if one is missing, or the pointer is on none of
    // the monitors, the window's own monitor is used.
    if (q.pointer && q.monitors) {
        auto p = q.pointer();
        auto all = q.monitors();
        if (p && all) monitor = monitor_at(*all, p->x, p->y);
    }
    if (!monitor) monitor = window_monitor(*w);
    if (monitor) {
        // Measured and moved before show, so that the window does not appear in its old place
        // first.
        auto size = w->outer_size();
        auto pos = quick_chat_position(*monitor, size.width);
        (void)w->set_position(pos.x, pos.y);
    }
    (void)w->show();
    (void)w->set_focus();
    refocus_quick_chat_later(app);
    app.emit("quick-chat:opened", nullptr);
    return CmdResult::ok();
}

CmdResult hide_quick_chat(fw::AppHandle& app) {
    if (auto* w = app.window("quick-chat")) (void)w->hide();
    // Sent even when the window does not exist, so listeners learn of the close either way.
    app.emit("quick-chat:closed", nullptr);
    return CmdResult::ok();
}

CmdResult show_chat_cards(fw::AppHandle& app) {
    auto* w = app.window("chat-cards");
    if (!w) return CmdResult::err("chat-cards window not found");
    auto size = w->outer_size();
    // Negative sides are raised to 0 first, since they would turn into huge unsigned values.
    position_card(app, *w, static_cast<uint32_t>(std::max(size.width, 0)),
                  static_cast<uint32_t>(std::max(size.height, 0)));
    (void)w->show();
    return CmdResult::ok();
}

CmdResult hide_chat_cards(fw::AppHandle& app) {
    if (auto* w = app.window("chat-cards")) (void)w->hide();
    return CmdResult::ok();
}

CmdResult resize_chat_cards(fw::AppHandle& app, double width, double height) {
    auto* w = app.window("chat-cards");
    // Runs before the window is checked, so a non-finite size is an error even when there is no
    // window to resize.
    auto size = chat_cards_size(width, height, w ? window_monitor(*w) : std::nullopt);
    if (auto* e = std::get_if<std::string>(&size)) return CmdResult::err(*e);
    const auto [w_px, h_px] = std::get<fw::Size>(size);
    if (!w) return CmdResult::ok();
    (void)w->set_size(w_px, h_px);
    // Placed by the size asked for (times the scale, rounded once), not by one read back from the window;
    // a side the window was held at (its minimum, the work area) is placed as held.
    const double s = window_scale_factor(*w);
    // Keeps the fraction of a side that was merely rounded: 200.6 was set as 201, so 200.6 is
    // scaled. A side that hit a limit uses the held value: 100 raised to 280 is placed as 280.
    auto placed = [](double asked, int kept) { return std::round(asked) == kept ? asked : double(kept); };
    position_card(app, *w, to_physical_size(placed(width, w_px), s), to_physical_size(placed(height, h_px), s));
    return CmdResult::ok();
}

CmdResult show_meeting_card(fw::AppHandle& app, const MeetingCardPayload& payload) {
    auto* w = app.window("meeting-card");
    if (!w) return CmdResult::err("meeting-card window not found");
    const double s = window_scale_factor(*w);
    // Placed by the card's fixed logical size, not by its measured one.
    position_card(app, *w, to_physical_size(440, s), to_physical_size(72, s));
    // The payload is sent before the window is shown, so the request to fill the card precedes its
    // appearance.
    app.emit_to("meeting-card", "meeting-card:show", meeting_card_payload_to_json(payload));
    (void)w->show();
    return CmdResult::ok();
}

CmdResult hide_meeting_card(fw::AppHandle& app) {
    if (auto* w = app.window("meeting-card")) {
        app.emit_to("meeting-card", "meeting-card:hide", nullptr);
        (void)w->hide();
    }
    return CmdResult::ok();
}

CmdResult show_main_window(fw::AppHandle& app, const std::optional<std::string>& conversation_id) {
    ensure_main_window(app);
    // Sent after ensure_main_window, and only when the caller names a conversation.
    if (conversation_id) app.emit("wyk:focus-conversation", *conversation_id);
    (void)hide_quick_chat(app);
    return CmdResult::ok();
}

}  // namespace wyk
