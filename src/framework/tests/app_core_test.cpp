/*
 * Checks the rules of the shell's core that face the page: which addresses are its own, what
 * becomes of a navigation, how sizes and positions are read and clamped, and how an invocation is
 * answered. The table-driven tests print the failing input, so one broken case can be told from
 * its neighbours. The dispatch tests go through run(), which wraps a call in an Invocation whose
 * Reply writes into a local string; success and refusal then compare as plain text. Monitors and
 * windows are plain values here, so no display is needed.
 */
#include "framework/app_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wyk::fw {
namespace {

using json = nlohmann::json;

TEST(AppCore, OurPagesAreTheOriginWithAPath) {
    EXPECT_TRUE(is_our_page("wykapp://localhost/"));
    EXPECT_TRUE(is_our_page("wykapp://localhost/index.html#/chat"));
    // The slash after the host is part of what is matched. Without it the bare origin is refused,
    // and so is the longer host on the next line, which begins with the same letters but goes on
    // with a dot.
    EXPECT_FALSE(is_our_page("wykapp://localhost"));
    EXPECT_FALSE(is_our_page("wykapp://localhost.evil.example/"));
    EXPECT_FALSE(is_our_page("https://localhost/"));
    EXPECT_FALSE(is_our_page("about:blank"));
}

TEST(AppCore, NavigationVerdicts) {
    using V = NavigationVerdict;
    struct Case {
        const char* uri;
        bool gesture, link;
        V verdict;
    };
    const Case cases[] = {
        {"wykapp://localhost/index.html#/chat", false, false, V::Allow},
        {"wykapp://localhost/", true, true, V::Allow},
        // about: pages have no answer to stop a top-level load at: refused, whoever asks
        {"about:blank", false, false, V::Refuse},
        {"about:blank", true, true, V::Refuse},
        {"about:blank#x", false, false, V::Refuse},
        {"about:blank?x", false, false, V::Refuse},
        {"ABOUT:BLANK", false, false, V::Refuse},
        {"about:", false, false, V::Refuse},
        {"about:foo", false, false, V::Refuse},
        // a frame's srcdoc document; the top frame is taken back to its page if it gets there
        {"about:srcdoc", false, false, V::FramesOnly},
        {"About:SrcDoc", true, true, V::FramesOnly},
        // other addresses: frames may show them, a top-level load is stopped at its answer
        {"data:text/html,<p>x</p>", false, false, V::FramesOnly},
        {"blob:wykapp://localhost/1234", false, false, V::FramesOnly},
        {"https://example.com/", false, false, V::FramesOnly},
        {"https://example.com/", true, false, V::FramesOnly},  // a script's navigation during a gesture
        {"https://example.com/", true, true, V::OpenOutside},
        {"wykapp://localhost", false, false, V::FramesOnly},
        {"wykapp://localhost.evil.example/", true, true, V::OpenOutside},
    };
    for (const auto& c : cases)
        EXPECT_EQ(navigation_verdict(c.uri, c.gesture, c.link), c.verdict) << c.uri << " " << c.gesture << c.link;
}

TEST(AppCore, EventNames) {
    EXPECT_TRUE(valid_event_name("window-state:changed/main_1"));
    // The bad values are handed over as json, so a number or null has to come back as false and
    // not as a conversion exception.
    for (json bad : {json(""), json("a b"), json("a.b"), json("é"), json(3), json(nullptr)})
        EXPECT_FALSE(valid_event_name(bad)) << bad.dump();
}

// Three shapes are read: the bare pair, a type with its data beside it, and the unit's name used
// as the key. Text in place of a number fails the whole pair, even when the other side is good.
TEST(AppCore, SizeAndPositionArguments) {
    struct Case {
        json args;
        bool ok;
        double x, y;
        bool physical;
    };
    const Case cases[] = {
        {{{"value", {{"width", 10}, {"height", 20}}}}, true, 10, 20, false},
        {{{"value", {{"type", "Physical"}, {"data", {{"width", 3}, {"height", 4}}}}}}, true, 3, 4, true},
        {{{"value", {{"type", "Logical"}, {"data", {{"width", 3}, {"height", 4}}}}}}, true, 3, 4, false},
        {{{"value", {{"Physical", {{"width", 5}, {"height", 6}}}}}}, true, 5, 6, true},
        {{{"value", {{"width", "10"}, {"height", 20}}}}, false, 0, 0, false},
        {json::object(), false, 0, 0, false},
        // Non-finite numbers are refused rather than cast.
        {{{"value", {{"width", std::numeric_limits<double>::infinity()}, {"height", 20}}}}, false, 0, 0, false},
        {{{"value", {{"width", 10}, {"height", std::nan("")}}}}, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        double x = 0, y = 0;
        // Starts false, so it is the two Physical cases that show read_pair writing the flag.
        bool physical = false;
        EXPECT_EQ(read_pair(c.args, "value", "width", "height", x, y, physical), c.ok) << c.args.dump();
        // After a failure x, y and physical are not looked at: callers can rely on the return
        // value alone.
        if (!c.ok) continue;
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(physical, c.physical) << c.args.dump();
    }
}

// Numbers are rounded first and clamped after. 0.2 rounds to 0, which is a good position but is
// raised to 1 as a size; -50 likewise gives size 1 and position -50, since a window may lie left
// of the origin. Sizes stop at the limit passed in, and at 16384 when that limit is larger.
// Positions stop at the signed 16-bit range, so 1e12 becomes 32767.
TEST(AppCore, WindowNumbersAreHeldToTheDisplaysRange) {
    struct Case {
        double in;
        int size, position;
    };
    // On a 1920-wide work area.
    const Case cases[] = {
        {299.5, 300, 300}, {0.2, 1, 0}, {-50, 1, -50}, {1e12, 1920, 32767}, {-1e12, 1, -32768}, {1920.4, 1920, 1920},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_window_size(c.in, 1920), c.size) << c.in;
        EXPECT_EQ(to_window_position(c.in), c.position) << c.in;
    }
    // A limit past what the display takes is held to it too.
    EXPECT_EQ(to_window_size(1e12, 100000), 16384);
}

// The limit is the work area divided by the scale and rounded down: 1621 / 1.5 is 1080.67, giving
// 1080. A missing monitor or a work area of 0 by 0 falls back to 16384 a side, which also caps
// very large areas.
TEST(AppCore, WindowSizeLimitIsTheMonitorsWorkArea) {
    struct Case {
        const char* name;
        std::optional<Monitor> m;
        int width, height;
    };
    // The work area begins 27 below the top, which fits the first case: 1080 - 27 = 1053. The
    // expected sizes depend on ww, wh and the scale, so the other cases can keep the same offset.
    const auto mon = [](int w, int h, int ww, int wh, double s) { return Monitor{0, 0, w, h, 0, 27, ww, wh, s, "m"}; };
    const Case cases[] = {
        {"a panel takes the top", mon(1920, 1080, 1920, 1053, 1), 1920, 1053},
        {"physical pixels over the scale", mon(3840, 2160, 3840, 2106, 2), 1920, 1053},
        {"fractional scale rounds down", mon(2880, 1620, 2880, 1621, 1.5), 1920, 1080},
        {"no monitor", std::nullopt, 16384, 16384},
        {"no work area reported", mon(1920, 1080, 0, 0, 1), 16384, 16384},
        {"a wall of screens", mon(40000, 20000, 40000, 20000, 1), 16384, 16384},
    };
    for (const auto& c : cases) {
        const Size s = max_window_size(c.m);
        EXPECT_EQ(s.width, c.width) << c.name;
        EXPECT_EQ(s.height, c.height) << c.name;
    }
}

TEST(AppCore, SizeLimitsHoldAFixedWindowAtEachSizeItIsGiven) {
    // Gives both limits as one string, the minimum first and "-" for a limit that is not set, so
    // an expectation reads like "800x600 -".
    const auto limits = [](bool resizable, std::optional<double> mw, std::optional<double> mh, Size size) {
        WindowConfig c;
        c.resizable = resizable;
        c.min_width = mw;
        c.min_height = mh;
        const SizeLimits l = size_limits(c, size);
        auto side = [](const std::optional<Size>& s) {
            return s ? std::to_string(s->width) + "x" + std::to_string(s->height) : std::string("-");
        };
        return side(l.min) + " " + side(l.max);
    };
    // A fixed window shrinks as well as grows: its limits follow the size, whatever minimum it was given.
    EXPECT_EQ(limits(false, 280, 60, {440, 540}), "440x540 440x540");
    // Smaller than the size before it. A limit still held at 440x540 would keep the window from
    // shrinking to this.
    EXPECT_EQ(limits(false, 280, 60, {340, 76}), "340x76 340x76");
    EXPECT_EQ(limits(false, std::nullopt, std::nullopt, {440, 72}), "440x72 440x72");
    // A resizable one keeps its configured minimum and no maximum; half a minimum is none.
    EXPECT_EQ(limits(true, 800, 600, {1400, 900}), "800x600 -");
    EXPECT_EQ(limits(true, 800, std::nullopt, {1400, 900}), "- -");
    EXPECT_EQ(limits(true, std::nullopt, std::nullopt, {620, 64}), "- -");
}

// What the page gets back for an invocation, as "ok:<json>" or "err:<text>".
std::string run(const AppOptions& opt, const PluginTable& plugins, const std::string& name, bool local,
                json args = json::object()) {
    // Stays empty if no reply comes before dispatch_invocation returns. The Reply writes here
    // through a reference, so handlers used with run() must answer during the call and must not
    // keep the Reply for later.
    std::string out;
    Invocation inv{name, std::move(args), "main", Reply([&](bool ok, nlohmann::ordered_json v) {
                       out = ok ? "ok:" + v.dump() : "err:" + v.get<std::string>();
                   })};
    dispatch_invocation(opt, plugins, inv, local);
    return out;
}

TEST(AppCore, DispatchChecksPermissionAndOrigin) {
    AppOptions opt;
    // A returned text refuses the command and becomes the error; nullopt lets the call go on.
    opt.permission = [](std::string_view cmd, std::string_view, bool) -> std::optional<std::string> {
        if (cmd == "plugin:shell|open") return "not allowed";
        return std::nullopt;
    };
    // Returning false says the name is unknown here, which is what turns into "Command other not
    // found".
    opt.commands = [](Invocation& inv) {
        if (inv.name != "greet") return false;
        inv.reply.ok("hi");
        return true;
    };
    PluginTable plugins{{"plugin:app|version", [](Invocation& inv) { inv.reply.ok("1.0.0"); }},
                        {"plugin:shell|open", [](Invocation& inv) { inv.reply.ok(nullptr); }}};
    EXPECT_EQ(run(opt, plugins, "plugin:app|version", false), "ok:\"1.0.0\"");
    // The table has a handler for this command that would answer ok, so the error shows that
    // permission is asked before the handler runs.
    EXPECT_EQ(run(opt, plugins, "plugin:shell|open", true), "err:not allowed");
    EXPECT_EQ(run(opt, plugins, "plugin:nope|x", true), "err:plugin:nope|x is not supported on this platform");
    EXPECT_EQ(run(opt, plugins, "greet", true), "ok:\"hi\"");
    // The same command succeeds one line above from a local page. The application's own commands
    // need that flag, while plugin:app|version was answered without it.
    EXPECT_EQ(run(opt, plugins, "greet", false), "err:Command greet not allowed by ACL");
    EXPECT_EQ(run(opt, plugins, "other", true), "err:Command other not found");
    // The name is the part between "plugin:" and the bar, so "plugin:app|version" gives "app".
    EXPECT_EQ(plugin_names(plugins), json::array({"app", "shell"}));
}

// The built-in handlers read their arguments with defaults; a page sending another kind of value gets an
// error instead of ending the shell.
TEST(AppCore, ArgumentsOfTheWrongKindAreAnErrorNotACrash) {
    AppOptions opt;
    opt.commands = [](Invocation& inv) {
        // Throws for a missing key as well as for a value that is not a number; the dispatcher has
        // to catch both.
        inv.reply.ok(inv.args.at("n").get<int>());
        return true;
    };
    PluginTable plugins{
        {"plugin:window|set_always_on_top", [](Invocation& inv) { inv.reply.ok(inv.args.value("value", false)); }},
        {"plugin:window|show", [](Invocation& inv) { inv.reply.ok(inv.args.value("label", inv.window_label)); }},
        {"plugin:dialog|open",
         [](Invocation& inv) {
             // Without "options" the whole argument object is used in its place. With options set
             // to 5, o is a number and the value() call on the next line throws.
             json o = inv.args.value("options", inv.args);
             inv.reply.ok(o.value("title", std::string("Choose a file")));
         }},
        {"plugin:process|exit", [](Invocation& inv) { inv.reply.ok(inv.args.value("code", 0)); }},
    };
    struct Case {
        std::string name;
        json args;
        // Empty when an error is expected.
        std::string answer;
    };
    const Case cases[] = {
        {"plugin:window|set_always_on_top", {{"value", true}}, "ok:true"},
        {"plugin:window|set_always_on_top", {{"value", "yes"}}, ""},
        {"plugin:window|show", {{"label", 5}}, ""},
        {"plugin:dialog|open", {{"options", 5}}, ""},
        {"plugin:dialog|open", {{"options", {{"title", {1, 2}}}}}, ""},
        {"plugin:process|exit", {{"code", "1"}}, ""},
        {"greet", {{"n", "x"}}, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_NO_THROW(out = run(opt, plugins, c.name, true, c.args)) << c.name << " " << c.args.dump();
        // The prefix is compared and the rest left open, because what follows the colon is the
        // JSON library's own wording.
        if (c.answer.empty())
            EXPECT_TRUE(out.starts_with("err:invalid args for command " + c.name + ": ")) << out;
        else
            EXPECT_EQ(out, c.answer);
    }
}

}  // namespace
}  // namespace wyk::fw
