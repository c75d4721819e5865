/*
 * Drives the tray logic without a desktop: a fake host records the menus and tooltips it is
 * handed, and a fake app records windows, events and the exit code. The first tests cover pure
 * functions, from status text to menu model, signature and tooltip. The fixture tests then install
 * the fake host through init_tray_with and call the refresh, menu, click and window-close handlers
 * directly. Icon, signature and anchor are process-wide, so the fixture clears them before and
 * after each test. The last tests check the D-Bus menu layout and the pixel conversion.
 */
#include "framework/testing/fake_app.h"
#include "lib/desktop/window_commands.h"
#include "tray/status_notifier.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

using namespace wyk;
using namespace wyk::tray;
using wyk::fw::testing::FakeApp;

namespace {

// Stands in for the native icon. Tests read what was last set and preset what it reports back; no
// rectangle is set by default, so the anchor stays untouched until a test supplies one.
class FakeHost : public TrayHost {
public:
    // Records the menu even when it returns an error, so menus_set counts attempts, not successes.
    std::optional<std::string> set_menu(const TrayMenu& m) override {
        ++menus_set;
        menu = m;
        return menu_error;
    }
    std::optional<std::string> set_tooltip(const std::string& t) override {
        tooltip = t;
        return std::nullopt;
    }
    std::optional<IconRect> rect() override { return icon_rect; }
    bool shown() override { return is_shown; }

    TrayMenu menu;
    std::string tooltip;
    // Counts set_menu calls only. The fixture's factory fills menu directly, so this is still 0
    // after init.
    int menus_set = 0;
    std::optional<std::string> menu_error;
    std::optional<IconRect> icon_rect;
    bool is_shown = true;
};

// Fills only the script count, the one count that the menu and the signature use.
RunningStatus status(std::vector<RunningItem> items, uint32_t scripts = 0) {
    RunningStatus s;
    s.running = std::move(items);
    s.counts.scripts = scripts;
    return s;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        // Both calls are needed: reset_tray_for_tests drops the icon, the rectangle source and the
        // signature but leaves the stored anchor, which clear_tray_anchor removes.
        reset_tray_for_tests();
        clear_tray_anchor();
        // A raw pointer, because the factory below hands ownership to the tray while the tests
        // keep this alias to inspect the host.
        host = new FakeHost;
        // The final false keeps the status poller from starting, so no thread or HTTP request
        // interferes and each refresh is an explicit call.
        ASSERT_TRUE(init_tray_with(
                        app,
                        [this](const TrayMenu& m, const std::string& tip, std::string*) {
                            host->menu = m;
                            host->tooltip = tip;
                            return std::unique_ptr<TrayHost>(host);
                        },
                        false)
                        .is_ok());
    }
    // Resetting the tray releases its reference to the fake host, so host must not be used after
    // this, nor after a reset in the middle of a test.
    void TearDown() override {
        reset_tray_for_tests();
        clear_tray_anchor();
    }
    FakeApp app;
    FakeHost* host = nullptr;  // owned by the tray
};

// The submenu is the third entry, after the header and the first separator. at() throws if the
// menu is shorter than that.
const MenuEntry& submenu(const TrayMenu& m) { return m.at(2); }

}  // namespace

TEST(RunningStatusReading, Table) {
    struct Case {
        const char* body;
        bool ok;
    };
    // Unknown keys are ignored whatever they hold, but a known key with the wrong type rejects the
    // whole status. A null title fails, for example, while a null "more" passes. Counts must be
    // integers within 32 unsigned bits: 4294967295 is accepted and 4294967296 is not, and 1e2
    // fails because JSON exponent notation reads as a floating-point number.
    const Case cases[] = {
        {"{}", true},
        {R"({"running":[{"id":"c1","kind":"chat"}]})", true},
        {R"({"running":[],"counts":{"agents":1,"sequences":2,"tasks":3,"scripts":4294967295},"extra":[1,{"id":1}]})",
         true},
        {R"({"running":[{"id":"a","title":"t","kind":"agent","phase":"p","more":null}],"counts":{"x":-1}})", true},
        {R"({"running":[{"id":"a","title":null}]})", false},
        {R"({"running":[{"id":5}]})", false},
        {R"({"running":null})", false},
        {R"({"running":{}})", false},
        {R"({"running":["x"]})", false},
        {R"({"counts":null})", false},
        {R"({"counts":{"scripts":-1}})", false},
        {R"({"counts":{"scripts":1.5}})", false},
        {R"({"counts":{"scripts":1e2}})", false},
        {R"({"counts":{"scripts":4294967296}})", false},
        {R"({"counts":{"scripts":"2"}})", false},
        {R"({"counts":{"scripts":1,"scripts":2}})", false},
        {R"({"running":[],"running":[]})", false},
        {R"({"running":[{"id":"a","id":"b"}]})", false},
        {R"({"extra":{"id":1,"id":2}})", true},  // duplicates outside the status's own keys are not its concern
        {"[]", false},
        {"{} x", false},
        {"", false},
    };
    // The body is printed on failure, since the loop would otherwise not show which case broke.
    for (const auto& c : cases) EXPECT_EQ(parse_running_status(c.body).has_value(), c.ok) << c.body;

    auto s = parse_running_status(R"({"running":[{"id":"c1","kind":"chat"}],"counts":{"scripts":2}})");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->running.size(), 1u);
    // Fields absent from the JSON come out as empty strings, here title and phase, and absent
    // counts as 0.
    EXPECT_EQ(s->running[0], (RunningItem{"c1", "", "chat", ""}));
    EXPECT_EQ(s->counts, (Counts{0, 0, 0, 2}));
}

TEST(TrayMenuModel, EmptyStatus) {
    const TrayMenu m = build_tray_menu(RunningStatus{});
    ASSERT_EQ(m.size(), 9u);
    // The blank ids are the three separators and the submenu at index 2, none of which can be
    // chosen.
    const std::vector<std::string> ids = {"header", "", "", "stop-scripts", "", "open-main", "quick-chat", "", "quit"};
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(m[i].id, ids[i]) << i;
    EXPECT_EQ(m[0].text, "WYK");
    EXPECT_FALSE(m[0].enabled);
    EXPECT_EQ(m[1].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(submenu(m).kind, MenuEntry::Kind::Submenu);
    EXPECT_EQ(submenu(m).text, "Running (0)");
    ASSERT_EQ(submenu(m).children.size(), 1u);
    EXPECT_EQ(submenu(m).children[0].id, "running:none");
    EXPECT_EQ(submenu(m).children[0].text, "Nothing running");
    EXPECT_FALSE(submenu(m).children[0].enabled);
    EXPECT_EQ(m[3].text, "Stop all scripts");
    EXPECT_FALSE(m[3].enabled);
    EXPECT_EQ(m[5].text, "Open WYK");
    EXPECT_EQ(m[6].text, "Quick Chat");
    EXPECT_EQ(m[8].text, "Quit WYK");
    EXPECT_EQ(tray_tooltip(RunningStatus{}), "WYK \u2014 idle");
    // The newline after the script count is there even with no items.
    EXPECT_EQ(tray_signature(RunningStatus{}), "scripts=0\n");
}

TEST(TrayMenuModel, RunningItemsAndScripts) {
    // The fields are id, title, kind and phase. The five items cover each symbol, a missing title,
    // a missing phase, and an unknown kind, which gets the same dot as a chat.
    const RunningStatus s = status({{"a1", "Research", "agent", "searching"},
                                    {"t1", "", "task", "P"},
                                    {"c1", "", "chat", ""},
                                    {"q1", "Q", "sequence", ""},
                                    {"x1", "X", "weird", ""}},
                                   2);
    const TrayMenu m = build_tray_menu(s);
    const auto& items = submenu(m).children;
    EXPECT_EQ(submenu(m).text, "Running (5)");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].text, "\u25CF Research \u2014 searching");
    EXPECT_EQ(items[1].text, "\u25F7 (unnamed) \u2014 P");
    EXPECT_EQ(items[2].text, "\u00B7 (unnamed)");
    EXPECT_EQ(items[3].text, "\u00BB Q");
    EXPECT_EQ(items[4].text, "\u00B7 X");
    for (const auto& i : items) EXPECT_TRUE(i.enabled);
    // The item names what it acts on, not where it sat in the list.
    EXPECT_EQ(items[2].id, R"(running:["chat","c1"])");
    EXPECT_EQ(m[3].text, "Stop all scripts (2)");
    EXPECT_TRUE(m[3].enabled);
    EXPECT_EQ(tray_tooltip(s), "WYK \u2014 5 running");
    // The script count comes first, then one line per item with kind, id, title and phase. Empty
    // fields keep their bars, so a chat without title or phase ends in "||".
    EXPECT_EQ(tray_signature(status({{"a", "T", "agent", "P"}, {"b", "", "chat", ""}}, 3)),
              "scripts=3\nagent|a|T|P\nchat|b||");

    // Scripts are independent of the running list: with no items and four scripts the submenu
    // shows its placeholder while the stop entry stays enabled.
    const TrayMenu idle_scripts = build_tray_menu(status({}, 4));
    EXPECT_EQ(submenu(idle_scripts).children[0].text, "Nothing running");
    EXPECT_EQ(idle_scripts[3].text, "Stop all scripts (4)");
    EXPECT_TRUE(idle_scripts[3].enabled);
}

TEST_F(Tray, InitShowsTheEmptyMenu) {
    // The tooltip is plain "WYK" until the first refresh replaces it with the idle or running
    // text.
    EXPECT_EQ(host->tooltip, "WYK");
    EXPECT_EQ(host->menu, build_tray_menu(RunningStatus{}));
}

TEST_F(Tray, RefreshRebuildsOnlyWhenTheSignatureChanges) {
    const RunningStatus a = status({{"a", "T", "agent", "P"}}, 1);
    ASSERT_FALSE(refresh_tray(app, a));
    // Init stores no signature, so the first refresh always sets a menu. The identical second one
    // sets none.
    EXPECT_EQ(host->menus_set, 1);
    EXPECT_EQ(host->tooltip, "WYK \u2014 1 running");
    ASSERT_FALSE(refresh_tray(app, a));
    EXPECT_EQ(host->menus_set, 1);

    RunningStatus b = a;
    b.counts.agents = 7;
    b.counts.tasks = 2;
    ASSERT_FALSE(refresh_tray(app, b));
    EXPECT_EQ(host->menus_set, 1);  // counts the tray does not show do not matter
    // The phase is part of the item label, so changing P to Q must rebuild. Dropping scripts from
    // 1 to 0 below does too, as it changes the stop entry.
    b.running[0].phase = "Q";
    ASSERT_FALSE(refresh_tray(app, b));
    EXPECT_EQ(host->menus_set, 2);
    b.counts.scripts = 0;
    ASSERT_FALSE(refresh_tray(app, b));
    EXPECT_EQ(host->menus_set, 3);
    ASSERT_FALSE(refresh_tray(app, RunningStatus{}));
    EXPECT_EQ(host->tooltip, "WYK \u2014 idle");
}

TEST_F(Tray, RefreshErrorIsReportedOnceForTheSameStatus) {
    host->menu_error = "menu refused";
    const RunningStatus a = status({{"a", "T", "agent", ""}});
    EXPECT_EQ(refresh_tray(app, a), "menu refused");
    EXPECT_FALSE(refresh_tray(app, a));  // the signature was stored before the menu was set
}

TEST_F(Tray, WithoutAnIconRefreshDoesNothing) {
    // Drops the icon that SetUp installed. Refresh then reports no error, and no rectangle is
    // returned.
    reset_tray_for_tests();
    EXPECT_FALSE(refresh_tray(app, status({{"a", "", "chat", ""}})));
    EXPECT_FALSE(current_tray_rect(app));
}

TEST_F(Tray, IconRectangleBecomesTheAnchor) {
    EXPECT_FALSE(current_tray_rect(app));
    fw::WindowConfig c;
    c.label = "chat-cards";
    app.build_window(c, nullptr);
    // The scale factor is taken from the "chat-cards" window, so its fake monitor is set to 1.5.
    // The logical x of 1000.5 becomes 1500.75 and rounds to 1501, y becomes 1560, and 24 by 16
    // becomes 36 by 24.
    app.fake("chat-cards")->monitor = fw::Monitor{0, 0, 2880, 1620, 0, 0, 2880, 1620, 1.5, "m"};
    host->icon_rect = IconRect{1000.5, 1040, 24, 16, true};
    EXPECT_EQ(current_tray_rect(app), (TrayRect{1501, 1560, 36, 24}));
    // The icon reports nothing now: the last rectangle stays.
    host->icon_rect.reset();
    EXPECT_EQ(current_tray_rect(app), (TrayRect{1501, 1560, 36, 24}));
    // Marked as physical pixels, so the 1.5 scale is not applied. This time refresh_tray stores
    // the anchor, not current_tray_rect.
    host->icon_rect = IconRect{10, 20, 30, 40, false};
    refresh_tray(app, RunningStatus{});
    EXPECT_EQ(stored_tray_anchor(), (TrayRect{10, 20, 30, 40}));
}

TEST_F(Tray, MenuChoices) {
    fw::WindowConfig c;
    c.label = "quick-chat";
    c.visible = true;
    app.build_window(c, nullptr);

    // Choosing a chat opens the main window, hides the quick chat and then emits the focus event,
    // so the closed event comes first.
    on_tray_menu_event(app, R"(running:["chat","conv-9"])");
    ASSERT_NE(app.fake("main"), nullptr);
    EXPECT_TRUE(app.fake("main")->visible);
    EXPECT_FALSE(app.fake("quick-chat")->visible);
    auto ev = app.take_events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "quick-chat:closed");
    EXPECT_EQ(ev[1].name, "wyk:focus-conversation");
    EXPECT_EQ(ev[1].payload, "conv-9");

    // Other kinds open the main window but have no conversation to focus. The closed event is
    // emitted although the quick chat is already hidden.
    on_tray_menu_event(app, R"(running:["agent","a1"])");
    ev = app.take_events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].name, "quick-chat:closed");

    app.fake("main")->visible = false;
    // None of these may do anything: "header" and "nope" match no branch, "none" is not JSON, 0 is
    // not an array, and the last two running ids have the wrong length or element types.
    for (const char* id : {"header", "running:none", "running:0", "running:[\"chat\"]", "running:[1,2]", "nope"})
        on_tray_menu_event(app, id);
    EXPECT_TRUE(app.take_events().empty());
    EXPECT_FALSE(app.fake("main")->visible);

    on_tray_menu_event(app, "open-main");
    EXPECT_TRUE(app.fake("main")->visible);
    on_tray_menu_event(app, "quick-chat");
    EXPECT_TRUE(app.fake("quick-chat")->visible);
    EXPECT_FALSE(app.exit_code);
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(app.exit_code, 0);
}

TEST_F(Tray, OnlyAReleasedLeftClickOpensTheMainWindow) {
    using E = IconEvent;
    // Each event differs from a released left click in a single field: state, button or type.
    for (const E& e :
         {E{E::Type::Click, E::Button::Left, E::State::Down}, E{E::Type::Click, E::Button::Right, E::State::Up},
          E{E::Type::DoubleClick, E::Button::Left, E::State::Up}, E{E::Type::Enter, E::Button::Left, E::State::Up}})
        on_tray_icon_event(app, e);
    EXPECT_EQ(app.fake("main"), nullptr);
    on_tray_icon_event(app, E{E::Type::Click, E::Button::Left, E::State::Up});
    ASSERT_NE(app.fake("main"), nullptr);
    EXPECT_TRUE(app.fake("main")->visible);
}

TEST_F(Tray, ClosingTheMainWindowQuitsOnlyWithoutATrayToComeBackThrough) {
    int notices = 0;
    auto notice = [&] { ++notices; };
    // While the tray is shown, closing the main window leaves the app running. Once it is hidden,
    // closing "chat-cards" still does not quit, and only the second close of "main" runs the
    // notice and exits.
    on_window_closed(app, "main", notice);
    on_window_closed(app, "quick-chat", notice);
    EXPECT_FALSE(app.exit_code);
    host->is_shown = false;
    on_window_closed(app, "chat-cards", notice);
    EXPECT_FALSE(app.exit_code);
    on_window_closed(app, "main", notice);
    EXPECT_EQ(app.exit_code, 0);
    EXPECT_EQ(notices, 1);
    // No icon at all (it could not be made): the same.
    reset_tray_for_tests();
    app.exit_code.reset();
    // An empty notice is allowed and skipped, so the exit still happens.
    on_window_closed(app, "main", {});
    EXPECT_EQ(app.exit_code, 0);
}

TEST(StatusNotifierMenu, NumbersItemsAndKeepsTheirIds) {
    RunningStatus s = status({{"c1", "my_chat", "chat", ""}}, 2);
    MenuLayout l = dbusmenu_layout(build_tray_menu(s));
    // The layout arrives as a floating reference. Sinking it gives the test a reference of its
    // own, released after printing.
    GVariant* layout = g_variant_ref_sink(l.layout);
    gchar* text = g_variant_print(layout, FALSE);
    const std::string printed = text;
    g_free(text);
    g_variant_unref(layout);
    // The root shows its children as a menu; separators are typed; disabled items say so; "_" is doubled.
    EXPECT_EQ(printed.rfind("(0, {'children-display': <'submenu'>}, [<(1, {'label': <'WYK'>, 'enabled': <false>}, "
                            "@av [])>, <(2, {'type': <'separator'>}, @av [])>, <(3, {'label': <'Running (1)'>, "
                            "'children-display': <'submenu'>}, [<(4, {'label': <'\u00b7 my__chat'>}, @av [])>])>, "
                            "<(5, {'label': <'Stop all scripts (2)'>}, @av [])>",
                            0),
              0u)
        << printed;
    EXPECT_EQ(l.ids.at(4), R"(running:["chat","c1"])");
    EXPECT_EQ(l.ids.at(5), "stop-scripts");
    // The ids are kept in ascending order, so the last one belongs to the last menu entry.
    EXPECT_EQ(l.ids.rbegin()->second, "quit");
    EXPECT_EQ(l.ids.count(2), 0u);  // a separator is no choice
    EXPECT_EQ(l.ids.count(3), 0u);  // nor is the submenu
}

TEST(StatusNotifierMenu, IconPixelsGoAsNetworkOrderArgb) {
    const uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0,  // one row of two pixels, padded to 10 bytes
                            9, 10, 11, 12, 13, 14, 15, 16, 0, 0};
    // Alpha moves from the end of each pixel to its front, so 1,2,3,4 becomes 4,1,2,3. The row
    // length of 10 skips two padding bytes per row, leaving 16 packed bytes.
    IconPixmap p = pixmap_from_rgba(rgba, 2, 2, 10);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.argb, (std::vector<uint8_t>{4, 1, 2, 3, 8, 5, 6, 7, 12, 9, 10, 11, 16, 13, 14, 15}));
}
