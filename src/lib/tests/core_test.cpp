/*
 * Checks the app's fixed settings and its window handling without a real desktop. The first tests
 * compare the token, permissions, link rules, content policy and version with literal expected
 * values, so a deliberate change to any of these must be made here too. The window tests run the
 * creation code against a fake app that records what was built and which calls each window
 * received.
 */
#include "lib/backend_info.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/windows.h"
#include "framework/testing/fake_app.h"

#include <gtest/gtest.h>

#include <regex>

using nlohmann::json;
using namespace wyk;

TEST(BackendInfo, TokenIsTwoV4UuidsAndStable) {
    // Each half has 12 + 1 + 3 + 1 + 15 = 32 hex digits: a UUID without dashes, with the version
    // digit 4 in 13th place and the variant digit 8, 9, a or b in 17th. Two halves make 64
    // characters.
    std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    auto t = get_backend_token();
    EXPECT_TRUE(std::regex_match(t, form)) << t;
    // The getter must repeat one value for the whole process, while make_backend_token below gives
    // a new one at each call.
    EXPECT_EQ(get_backend_token(), t);
    EXPECT_NE(make_backend_token(), t);
    EXPECT_EQ(backend_url(), "http://127.0.0.1:18741");
}

TEST(Config, PermissionsGrantTheListedCommandsToTheFourWindows) {
    auto ctx = build_app_context();
    struct Case {
        const char* key;
        const char* label;
        bool local;
        bool allowed;
    };
    // A plug-in command needs a grant, one of the four window labels and a local page: set_size
    // passes in main, but fails in "fifth" and for a page that is not local. The app's own
    // restart_app, which has no plug-in prefix, passes even in "fifth".
    const Case cases[] = {
        {"plugin:window|set_size", "main", true, true},   {"plugin:window|hide", "quick-chat", true, true},
        {"plugin:window|minimize", "main", true, false},  {"plugin:window|set_title", "meeting-card", true, false},
        {"plugin:dialog|open", "chat-cards", true, true}, {"plugin:dialog|confirm", "main", true, false},
        {"plugin:dialog|message", "main", true, false},   {"plugin:shell|open", "main", true, true},
        {"plugin:shell|execute", "main", true, false},    {"plugin:global-shortcut|register", "main", true, false},
        {"plugin:updater|check", "main", true, true},     {"plugin:window|set_size", "fifth", true, false},
        {"plugin:window|set_size", "main", false, false}, {"restart_app", "fifth", true, true},
    };
    for (auto& c : cases) {
        // An empty result means allowed; otherwise it holds the refusal text.
        auto r = check_command_allowed(ctx.permissions, c.key, c.label, c.local);
        EXPECT_EQ(!r.has_value(), c.allowed) << c.key << " in " << c.label;
        if (r) {
            EXPECT_EQ(*r, std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
    // From the framework's declarations: 16 plug-ins besides "core" with 200 commands, an allow and a deny
    // entry each; 121 of them granted, 26 of the window's in its default set.
    const auto& perms = ctx.permissions;
    size_t entries = 0;
    for (const auto& [key, plugin] : perms.catalogue) entries += plugin.permissions.size();
    EXPECT_EQ(perms.catalogue.size(), 17u);
    EXPECT_EQ(entries, 400u);
    // Adding or removing a grant changes this count, so it also catches a grant that the cases
    // above don't name.
    EXPECT_EQ(perms.grants.size(), 121u);
    EXPECT_EQ(perms.catalogue.at("core:window").default_set.size(), 26u);
    EXPECT_EQ(perms.catalogue.at("dialog").default_set.size(), 5u);
    EXPECT_TRUE(perms.denials.empty());
}

TEST(Config, ShellOpenPattern) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com", true},
        {"http://a1", true},
        {"mailto:bob@x", true},
        {"tel:123", true},
        {"https://\xC3\xA9t\xC3\xA9.fr", true},
        {"file:///etc/passwd", false},
        {"HTTPS://example.com", false},
        {"https://[::1]", false},
        {"https://a", false},
        {"ftp://x.y", false},
        {"javascript:alert(1)", false},
    };
    for (auto& [t, ok] : cases) EXPECT_EQ(shell_open_allowed(t), ok) << t;
}

TEST(Config, MailLinksCarryOnlyAnAddressSubjectAndBody) {
    // Only subject and body may follow the address, each at most once and in either letter case.
    // An encoded line break is accepted in the body but refused in the subject, where it could add
    // a header such as Bcc. Encoded zero bytes, broken escapes, a second address and an empty
    // query are refused as well.
    const std::pair<const char*, bool> cases[] = {
        {"mailto:bob@example.com", true},
        {"mailto:bob.smith+tag@example.com?subject=Hello%20there", true},
        {"mailto:bob@example.com?subject=Hi&body=Line%201%0D%0ALine%202", true},
        {"mailto:bob@example.com?BODY=x&Subject=y", true},
        {"mailto:b%C3%A9b@example.com", true},
        {"mailto:bob@example.com?attach=/home/u/.ssh/id_rsa", false},
        {"mailto:bob@example.com?subject=x&attachment=%2Fetc%2Fpasswd", false},
        {"mailto:bob@example.com?cc=eve@example.com", false},
        {"mailto:bob@example.com?bcc=eve@example.com", false},
        {"mailto:bob@example.com?in-reply-to=%3Cid%3E", false},
        {"mailto:bob@example.com?subject=a&subject=b", false},
        {"mailto:bob@example.com?subject=a%0D%0ABcc:%20eve@example.com", false},
        {"mailto:bob@example.com?body=%00", false},
        {"mailto:bob@example.com?subject", false},
        {"mailto:bob@example.com?subject=%zz", false},
        {"mailto:bob@example.com,eve@example.com", false},
        {"mailto:bob%40example.com%3Fattach%3Dx", false},
        {"mailto:bob", false},
        {"mailto:@example.com", false},
        {"mailto:bob@", false},
        {"mailto:bob@example.com?", false},
    };
    for (auto& [t, ok] : cases) EXPECT_EQ(shell_open_allowed(t), ok) << t;
}

TEST(Config, PolicyAndVersion) {
    auto& csp = content_security_policy();
    // npos means that the text is absent, so this expects no connect-src directive at all.
    EXPECT_EQ(csp.find("connect-src"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("http://127.0.0.1:18741"), std::string::npos);
    // The policy names the backend by its numeric address, the same form that backend_url returns.
    EXPECT_EQ(csp.find("http://localhost:18741"), std::string::npos);
    // How versions compare with an update's is the updater's (see its tests).
    EXPECT_EQ(build_app_context().package.version.to_string(), "0.6.34");
    // Together with the literal above, this ties the package version to kAppVersion, so a version
    // bump must change both the constant and the literal.
    EXPECT_EQ(build_app_context().package.version.to_string(), kAppVersion);
}

TEST(Log, DebugPathForm) {
    EXPECT_EQ(debug_path(std::nullopt), "None");
    // Quotes and backslashes gain a backslash and the line feed becomes \n, so a path always fits
    // on one log line.
    EXPECT_EQ(debug_path(std::filesystem::path("/a \"b\"\\c\n")), "Some(\"/a \\\"b\\\"\\\\c\\n\")");
}

TEST(Windows, UtilityWindowsAreHiddenFramelessAndOnTop) {
    fw::testing::FakeApp app;
    std::string err;
    ASSERT_NE(create_main_window(app, &err), nullptr);
    // The function returns an error text, so an empty result is the success case.
    ASSERT_FALSE(create_utility_windows(app));
    EXPECT_EQ(app.built, (std::vector<std::string>{"main", "quick-chat", "chat-cards", "meeting-card"}));
    for (auto l : {"quick-chat", "chat-cards", "meeting-card"}) {
        auto& c = app.fake(l)->config;
        // Joined with "or" under EXPECT_FALSE, all three must be false; the next line joins with
        // "and", so all three must be true.
        EXPECT_FALSE(c.visible || c.decorations || c.shadow);
        EXPECT_TRUE(c.transparent && c.always_on_top && c.skip_taskbar);
    }
    EXPECT_TRUE(app.fake("quick-chat")->config.resizable);
    EXPECT_FALSE(app.fake("chat-cards")->config.resizable);
    // the bar takes the keyboard when shown; the cards never take it from what the user types in
    EXPECT_TRUE(app.fake("quick-chat")->config.focus_on_show);
    EXPECT_FALSE(app.fake("chat-cards")->config.focus_on_show || app.fake("meeting-card")->config.focus_on_show);
}

TEST(Windows, EnsureMainWindowRecreatesAClosedWindow) {
    fw::testing::FakeApp app;
    std::string err;
    create_main_window(app, &err);
    app.fake("main")->minimized = true;
    ensure_main_window(app);
    // The whole call log is compared, so an extra call or another order fails the test.
    EXPECT_EQ(app.fake("main")->log, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    app.fake("main")->close();
    ensure_main_window(app);
    // Fetched again because the window looked up before close() is not the one that was
    // re-created.
    auto* w = app.fake("main");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->visible && w->focused);
    EXPECT_EQ(w->config.width, 1400);
    EXPECT_EQ(w->config.title, "WYK");
    // Shows that the re-created window gets its init script again, not just its size and title.
    EXPECT_EQ(w->config.init_scripts.size(), 1u);
}
