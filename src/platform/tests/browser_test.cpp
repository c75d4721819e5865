#include "platform/browser.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>

using namespace wyk::platform;

namespace {

using Commands = std::vector<std::vector<std::string>>;

std::function<const char*(const char*)> env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Runs the main loop until the launch has answered.
std::optional<std::string> launch(const Commands& commands, unsigned grace_ms = 3000) {
    bool answered = false;
    std::optional<std::string> error;
    launch_browser(commands, "https://example.org/a?b=1", grace_ms, [&](std::optional<std::string> e) {
        answered = true;
        error = std::move(e);
    });
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    return error;
}

}  // namespace

TEST(BrowserCommands, TheChoiceThenTheSessionsBrowserThenTheDefaultHandler) {
    const std::string a = "https://example.org/x";
    auto only = [](std::string program) { return [program](const std::string& p) { return p == program; }; };
    auto none = [](const std::string&) { return false; };
    struct Case {
        const char* choice;
        std::map<std::string, std::string> env;
        std::function<bool(const std::string&)> on_path;
        Commands want;
    };
    const Case cases[] = {
        {"system", {}, none, {{}}},
        {"system", {{"BROWSER", "firefox"}}, none, {{"firefox", a}, {}}},
        // Entries split at ":", "%s" is the address (then not appended), "%%" a percent sign.
        {"system", {{"BROWSER", "w3m -o x=%%:links2 -g %s::"}}, none, {{"w3m", "-o", "x=%", a}, {"links2", "-g", a}, {}}},
        {"chrome", {{"BROWSER", "firefox"}}, only("chromium"), {{"chromium", a}, {"firefox", a}, {}}},
        {"chrome", {}, [](const std::string&) { return true; }, {{"google-chrome-stable", a}, {}}},
        {"chrome", {}, none, {{}}},  // no Chrome here: the system's
        {"safari", {{"BROWSER", "firefox"}}, only("safari"), {{"firefox", a}, {}}},
        {"playwright", {}, none, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " " + ::testing::PrintToString(c.env));
        EXPECT_EQ(browser_commands(c.choice, a, env_of(c.env), c.on_path), c.want);
    }
    // Mail and telephone addresses go to their own handler, never to a browser.
    EXPECT_EQ(browser_commands("chrome", "mailto:a@b.org", env_of({{"BROWSER", "firefox"}}), only("chromium")),
              Commands{{}});
}

TEST(LaunchBrowser, TellsWhetherTheBrowserStarted) {
    // A browser that cannot start ends at once with a failure; the next command is not tried once one started.
    EXPECT_EQ(launch({{"false"}, {"true"}}), "false ended at once with exit status 1");
    EXPECT_EQ(launch({{"true"}}), std::nullopt);
    // One that runs on has started.
    EXPECT_EQ(launch({{"sleep", "30"}}, 100), std::nullopt);
    // A program that is not there: the next one.
    EXPECT_EQ(launch({{"wyk-no-such-browser"}, {"true"}}), std::nullopt);
    auto none = launch({{"wyk-no-such-browser"}});
    ASSERT_TRUE(none);
    EXPECT_NE(none->find("wyk-no-such-browser"), std::string::npos) << *none;
}
