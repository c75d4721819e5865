/*
 * Checks the window commands against a fake app that records positions, sizes, visibility and
 * events instead of driving a real desktop. The plain tests feed numbers or JSON straight to the
 * placement, size and payload functions. The fixture tests create labelled fake windows, run a
 * command, then read the outcome from the window and from the app's event queue. The tray anchor,
 * tray rectangle source and screen query are shared by the whole process, so the fixture clears
 * them around each test. Expected positions are physical pixels, while the sizes given to the
 * resize command are logical.
 */
#include "framework/testing/fake_app.h"
#include "lib/desktop/window_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wyk;
using wyk::fw::Monitor;
using wyk::fw::testing::FakeApp;
using wyk::fw::testing::FakeWindow;

namespace {

// The work area equals the full monitor here; tests that need a panel build the Monitor by hand.
Monitor mon(int x, int y, int w, int h, double s = 1.0) { return Monitor{x, y, w, h, x, y, w, h, s, "m"}; }

// Builds the window through the app, as the commands look it up by label, and returns the fake so
// a test can set its state and inspect it.
FakeWindow* add_window(FakeApp& app, const std::string& label, double w, double h, bool visible = false) {
    fw::WindowConfig c;
    c.label = label;
    c.width = w;
    c.height = h;
    c.visible = visible;
    app.build_window(c, nullptr);
    return app.fake(label);
}

// Gives each event as "target name", with "*" as the target of a broadcast. Taking the events
// empties the queue, so a later call sees just what was sent since.
std::vector<std::string> event_names(FakeApp& app) {
    std::vector<std::string> out;
    for (auto& e : app.take_events()) out.push_back(e.target + " " + e.name);
    return out;
}

// Resets the process-wide tray and screen state before and after each test; a leftover anchor or
// query would otherwise move the windows of the next one.
class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        clear_tray_anchor();
        set_tray_rect_source({});
        set_screen_query({});
    }
    void TearDown() override {
        set_screen_query({});
        set_tray_rect_source({});
        clear_tray_anchor();
    }
    FakeApp app;
};

}  // namespace

// Runs card_position on its own, with sizes already in physical pixels and no window involved.
TEST(CardPlacement, Table) {
    struct Case {
        const char* name;
        Monitor m;
        std::optional<TrayRect> anchor;
        uint32_t w, h;
        int x, y;
    };
    // First row traced: x = 1600 + 12 - 170 = 1442; the icon's middle, 1060, is below 540, so y =
    // 1040 - 72 - 4 = 964. The row at the exact middle has 520 + 20 = 540, which is not greater
    // than 540, so the card goes below: 520 + 40 + 4 = 564. In the 200-pixel-high monitor row, the
    // bottom limit is 200 - 190 - 12 = -2, and the final clamp lifts y to 0.
    const Case cases[] = {
        {"icon in the lower half: above it, centred", mon(0, 0, 1920, 1080), TrayRect{1600, 1040, 24, 40}, 340, 72,
         1442, 964},
        {"no tray rectangle: bottom-right corner", mon(0, 0, 1920, 1080), std::nullopt, 340, 72, 1568, 996},
        {"pulled back inside the right edge", mon(0, 0, 1920, 1080), TrayRect{1800, 1040, 24, 40}, 340, 72, 1580, 964},
        {"icon in the upper half: below it", mon(0, 0, 1920, 1080), TrayRect{1600, 0, 24, 24}, 340, 72, 1442, 28},
        {"icon exactly at the middle counts as upper", mon(0, 0, 1920, 1080), TrayRect{100, 520, 20, 40}, 100, 50, 60,
         564},
        {"icon on another monitor is not used", mon(1920, 0, 1920, 1080), TrayRect{1600, 1040, 24, 40}, 340, 72, 3488,
         996},
        {"icon partly off the monitor is not used", mon(0, 0, 1920, 1080), TrayRect{1910, 1040, 24, 40}, 340, 72, 1568,
         996},
        {"scale 1.5: margin 18 and gap 6", mon(0, 0, 2880, 1620, 1.5), TrayRect{2400, 1560, 36, 60}, 660, 108, 2088,
         1446},
        {"scale 1.5 without an anchor", mon(0, 0, 2880, 1620, 1.5), std::nullopt, 660, 108, 2202, 1494},
        {"card under a top panel icon is kept below the limit", mon(0, 0, 800, 200), TrayRect{10, 0, 20, 20}, 100, 190,
         0, 0},
        {"left limit keeps the card on the monitor", mon(0, 0, 1920, 1080), TrayRect{0, 1040, 24, 40}, 340, 72, 0, 964},
    };
    for (const auto& c : cases) {
        auto p = card_position(c.m, c.anchor, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.name;
        EXPECT_EQ(p.y, c.y) << c.name;
    }
}

TEST(QuickChatPlacement, CentredNearTheTop) {
    // 2560x1440 at (1920, 0), scale 1.25, bar 620 wide: (1920 + 970, 216).
    auto p = quick_chat_position(mon(1920, 0, 2560, 1440, 1.25), 620);
    EXPECT_EQ(p.x, 2890);
    EXPECT_EQ(p.y, 216);
    p = quick_chat_position(mon(0, 0, 1921, 1080), 620);
    EXPECT_EQ(p.x, 650);  // (1921 - 620) / 2 drops the remainder
    // 15% of 1080 is 162.
    EXPECT_EQ(p.y, 162);
}

// Monitors are half-open rectangles: left and top edges belong to them, right and bottom edges do
// not, so a point on a shared edge matches one monitor.
TEST(QuickChatPlacement, MonitorUnderPointer) {
    const std::vector<Monitor> ms = {mon(0, 0, 1920, 1080), mon(1920, 0, 2560, 1440)};
    EXPECT_EQ(monitor_at(ms, 1919, 0)->x, 0);
    EXPECT_EQ(monitor_at(ms, 1920, 10)->x, 1920);  // the right edge belongs to the next monitor
    EXPECT_FALSE(monitor_at(ms, 4480, 10));        // past the last monitor's right edge
    EXPECT_FALSE(monitor_at(ms, 100, 1080));       // bottom edge is outside
    EXPECT_FALSE(monitor_at(ms, -1, 0));
}

TEST(PhysicalSize, RoundsAndClamps) {
    EXPECT_EQ(to_physical_size(440, 1.5), 660u);
    EXPECT_EQ(to_physical_size(72, 1.5), 108u);
    EXPECT_EQ(to_physical_size(0.5, 1.0), 1u);  // halves away from zero
    EXPECT_EQ(to_physical_size(-3, 1.0), 0u);
    EXPECT_EQ(to_physical_size(std::nan(""), 1.0), 0u);
    // Oversized values stop at the largest uint32_t, since converting them directly would be
    // undefined.
    EXPECT_EQ(to_physical_size(1e12, 1.0), 4294967295u);
}

// The window's own monitor and the pointer's monitor differ on purpose: x = 2890 can only come
// from the second one, which holds the point (2000, 50).
TEST_F(WindowCommands, ShowQuickChatUsesThePointersMonitor) {
    auto* w = add_window(app, "quick-chat", 620, 64);
    w->monitor = mon(0, 0, 1920, 1080);
    set_screen_query(
        {[] {
             return std::optional<fw::Position>(fw::Position{2000, 50});
         },
         [] {
             return std::optional<std::vector<Monitor>>({mon(0, 0, 1920, 1080), mon(1920, 0, 2560, 1440, 1.25)});
         }});
    // Placement centres by the outer width, so it must be 620 for the expected x.
    w->size = {620, 64};
    ASSERT_TRUE(show_quick_chat(app).is_ok());
    EXPECT_EQ(w->position.x, 2890);
    EXPECT_EQ(w->position.y, 216);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    // The full list is compared, so a second or differently addressed event would fail the test.
    EXPECT_EQ(event_names(app), std::vector<std::string>{"* quick-chat:opened"});

    // The focus is asked for again 50 ms later, on the main loop.
    w->focused = false;
    // One millisecond short of the delay no task may run; drain returns how many did.
    app.advance(49);
    EXPECT_EQ(app.drain(), 0);
    app.advance(1);
    EXPECT_EQ(app.drain(), 1);
    EXPECT_TRUE(w->focused);
}

TEST_F(WindowCommands, ShowQuickChatFallsBackToItsOwnMonitor) {
    auto* w = add_window(app, "quick-chat", 620, 64);
    w->monitor = mon(0, 0, 1920, 1080);
    // The pointer lies outside the only listed monitor, so monitor_at finds nothing and the
    // window's monitor decides: x = (1920 - 620) / 2 = 650.
    set_screen_query({[] {
                          return std::optional<fw::Position>(fw::Position{5000, 5000});
                      },
                      [] { return std::optional<std::vector<Monitor>>({mon(0, 0, 1920, 1080)}); }});
    ASSERT_TRUE(show_quick_chat(app).is_ok());
    EXPECT_EQ(w->position.x, 650);
    EXPECT_EQ(w->position.y, 162);

    // No monitor at all: shown where it is.
    w->monitor.reset();
    w->position = {7, 7};
    ASSERT_TRUE(show_quick_chat(app).is_ok());
    EXPECT_EQ(w->position.x, 7);
    EXPECT_TRUE(w->visible);
}

// Showing a window that does not exist is an error, while hiding or resizing it succeeds, as there
// is nothing left to do.
TEST_F(WindowCommands, MissingWindows) {
    EXPECT_EQ(show_quick_chat(app).error(), "quick-chat window not found");
    EXPECT_EQ(show_chat_cards(app).error(), "chat-cards window not found");
    EXPECT_EQ(show_meeting_card(app, MeetingCardPayload{"r1", {}, {}, {}}).error(), "meeting-card window not found");
    EXPECT_TRUE(hide_chat_cards(app).is_ok());
    EXPECT_TRUE(resize_chat_cards(app, 300, 200).is_ok());
    EXPECT_TRUE(hide_meeting_card(app).is_ok());
    // Empties the queue so that the comparison below covers hide_quick_chat alone.
    app.take_events();
    // hide_quick_chat still announces the close; hide_meeting_card sends nothing without its window.
    EXPECT_TRUE(hide_quick_chat(app).is_ok());
    EXPECT_EQ(event_names(app), std::vector<std::string>{"* quick-chat:closed"});
}

// Same numbers as the first row of the CardPlacement table, reached here through the stored anchor
// because SetUp left no tray rectangle source.
TEST_F(WindowCommands, ChatCardsNextToTheStoredTrayAnchor) {
    auto* w = add_window(app, "chat-cards", 340, 72);
    store_tray_anchor(1600, 1040, 24, 40);
    ASSERT_TRUE(show_chat_cards(app).is_ok());
    EXPECT_EQ(w->position.x, 1442);
    EXPECT_EQ(w->position.y, 964);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(hide_chat_cards(app).is_ok());
    EXPECT_FALSE(w->visible);
}

TEST_F(WindowCommands, ResizePlacesTheRequestedSize) {
    auto* w = add_window(app, "chat-cards", 340, 72);
    // Two scales have to agree: the fake window uses its own to turn logical sizes into physical
    // ones, and the commands read the monitor's.
    w->scale = 1.5;
    w->monitor = mon(0, 0, 2880, 1620, 1.5);
    ASSERT_TRUE(resize_chat_cards(app, 340, 200.6).is_ok());
    // Asked for 340 x 200.6 logical: 510 x 301 physical (300.9 rounded once), placed in the bottom-right
    // corner with an 18 px margin. The window is given whole logical pixels (201, which the fake window
    // applies as 301.5 truncated); placement still uses the size asked for.
    EXPECT_EQ(w->size.height, 301);
    EXPECT_EQ(w->position.x, 2880 - 510 - 18);
    EXPECT_EQ(w->position.y, 1620 - 301 - 18);
    ASSERT_TRUE(resize_chat_cards(app, 340, 100.4).is_ok());
    EXPECT_EQ(w->position.y, 1620 - 151 - 18);  // 150.6, not 100 x 1.5
}

TEST_F(WindowCommands, ResizeKeepsTheMinimumAndTheWorkAreaAndRefusesNonFiniteSizes) {
    auto* w = add_window(app, "chat-cards", 340, 72);
    // 1920 x 1080 with a 40-pixel panel at the bottom.
    w->monitor = Monitor{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0, "m"};
    struct Case {
        double width, height;
        int w, h;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the limits: 279.4 becomes 279 and is then raised to 280, and 80.5
    // becomes 81. Huge but finite values such as 1e300 are accepted and cut to the work area.
    const Case kept[] = {
        {100, 20, 280, 60},  // below the 280 x 60 minimum
        {279.4, 59.4, 280, 60}, {-5000, -1, 280, 60},
        {300.4, 80.5, 300, 81}, {1e12, 1e300, 1920, 1040},  // past the screen
        {1920, 1040, 1920, 1040}, {1921, 1041, 1920, 1040},
    };
    for (const auto& c : kept) {
        ASSERT_TRUE(resize_chat_cards(app, c.width, c.height).is_ok()) << c.width << " x " << c.height;
        EXPECT_EQ(w->size.width, c.w) << c.width;
        EXPECT_EQ(w->size.height, c.h) << c.height;
    }
    // The card still sits wholly on the monitor.
    EXPECT_GE(w->position.x, 0);
    EXPECT_GE(w->position.y, 0);
    // At scale 2 the same work area is 960 x 520 logical.
    w->scale = 2;
    w->monitor = Monitor{0, 0, 1920, 1080, 0, 0, 1920, 1040, 2.0, "m"};
    ASSERT_TRUE(resize_chat_cards(app, 1e12, 1e12).is_ok());
    EXPECT_EQ(w->size.width, 1920);  // the fake window records physical pixels
    EXPECT_EQ(w->size.height, 1040);
    // Without a monitor the display's limit holds.
    w->scale = 1;
    w->monitor.reset();
    // The primary monitor has to go as well, because the commands fall back to it when the window
    // has no current one.
    w->primary.reset();
    ASSERT_TRUE(resize_chat_cards(app, 1e12, 1e12).is_ok());
    EXPECT_EQ(w->size.width, 16384);
    EXPECT_EQ(w->size.height, 16384);
    // One non-finite side is enough for refusal, whichever side it is. The log is cleared first so
    // that an empty log proves no call reached the window.
    for (auto [width, height] : {std::pair{std::nan(""), 80.0}, {300.0, inf}, {-inf, 80.0}}) {
        w->log.clear();
        auto r = resize_chat_cards(app, width, height);
        ASSERT_FALSE(r.is_ok()) << width << " x " << height;
        EXPECT_EQ(r.error(), "resize_chat_cards: width and height must be finite numbers");
        EXPECT_TRUE(w->log.empty());  // the window is left as it was
    }
}

// The card is placed from a fixed 440 x 72 logical size: at scale 1.5 that is 660 x 108, with an
// 18 pixel margin and no anchor.
TEST_F(WindowCommands, MeetingCardShowAndHide) {
    auto* w = add_window(app, "meeting-card", 440, 72);
    w->monitor = mon(0, 0, 2880, 1620, 1.5);
    MeetingCardPayload p;
    p.recap_id = "r1";
    ASSERT_TRUE(show_meeting_card(app, p).is_ok());
    EXPECT_EQ(w->position.x, 2880 - 660 - 18);
    EXPECT_EQ(w->position.y, 1620 - 108 - 18);
    auto ev = app.take_events();
    ASSERT_EQ(ev.size(), 1u);
    // Addressed to the card's window, unlike the quick-chat events, which go to "*".
    EXPECT_EQ(ev[0].target, "meeting-card");
    EXPECT_EQ(ev[0].name, "meeting-card:show");
    // Fixes the exact text: absent optional fields are sent as null rather than left out, in this
    // key order.
    EXPECT_EQ(ev[0].text, R"({"recap_id":"r1","title":null,"starts_at_iso":null,"meeting_url":null})");
    EXPECT_TRUE(w->visible);

    ASSERT_TRUE(hide_meeting_card(app).is_ok());
    ev = app.take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].target, "meeting-card");
    EXPECT_EQ(ev[0].name, "meeting-card:hide");
    EXPECT_EQ(ev[0].text, "null");
    EXPECT_FALSE(w->visible);
}

// Opening the main window must restore it from minimized, focus it and put the quick-chat window
// away, with the conversation event sent before the close event.
TEST_F(WindowCommands, ShowMainWindow) {
    auto* main = add_window(app, "main", 1400, 900);
    main->minimized = true;
    add_window(app, "quick-chat", 620, 64, true);
    ASSERT_TRUE(show_main_window(app, std::string("c-42")).is_ok());
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(app.fake("quick-chat")->visible);
    auto ev = app.take_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "wyk:focus-conversation");
    EXPECT_EQ(ev[0].payload, "c-42");
    EXPECT_EQ(ev[1].name, "quick-chat:closed");

    // Without a conversation id no focus event is sent, but the quick-chat close is still
    // announced.
    ASSERT_TRUE(show_main_window(app, std::nullopt).is_ok());
    EXPECT_EQ(event_names(app), std::vector<std::string>{"* quick-chat:closed"});
    ASSERT_TRUE(show_main_window(app, std::string("")).is_ok());
    EXPECT_EQ(app.take_events()[0].name, "wyk:focus-conversation");
}

// Covers both accepted shapes, an object with named fields and an array with exactly four
// positions. Unknown object keys such as "x" are ignored, and a refusal is checked by a part of
// its reason.
TEST(MeetingCardPayloadReading, Table) {
    struct Case {
        const char* json;
        bool ok;
        const char* reason;  // substring
    };
    const Case cases[] = {
        {R"({"recap_id":"r"})", true, ""},
        {R"({"recap_id":"r","title":null,"starts_at_iso":"2025-01-01T10:00:00Z","meeting_url":"https://m","x":1})",
         true, ""},
        {R"({"title":"t"})", false, "missing field `recap_id`"},
        {R"({"recap_id":5})", false, "invalid type"},
        {R"({"recap_id":"r","title":3})", false, "invalid type"},
        {R"(["r",null,null,null])", true, ""},
        {R"(["r",null])", false, "struct MeetingCardPayload with 4 elements"},
        {R"(["r",null,null,null,null])", false, "fewer elements in array"},
        {R"("r")", false, "expected struct MeetingCardPayload"},
        {R"(null)", false, "expected struct MeetingCardPayload"},
    };
    for (const auto& c : cases) {
        MeetingCardPayload p;
        std::string reason;
        EXPECT_EQ(meeting_card_payload_from_json(nlohmann::json::parse(c.json), p, reason), c.ok) << c.json;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.json << " -> " << reason;
    }
    MeetingCardPayload p;
    std::string reason;
    // In the array form position decides the field: the null in third place leaves starts_at_iso
    // empty while its neighbours are filled.
    ASSERT_TRUE(meeting_card_payload_from_json(nlohmann::json::parse(R"(["r","T",null,"u"])"), p, reason));
    EXPECT_EQ(p.recap_id, "r");
    EXPECT_EQ(p.title, "T");
    EXPECT_FALSE(p.starts_at_iso);
    EXPECT_EQ(p.meeting_url, "u");
}
