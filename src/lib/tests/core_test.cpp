#include "lib/backend_info.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "lib/log.h"
#include "lib/windows.h"
#include "framework/testing/fake_app.h"

#include <gtest/gtest.h>

#include <regex>

using nlohmann::json;
using namespace wyk;

TEST(CommandTable, HasTheThirtyFiveNamesExactly) {
    EXPECT_EQ(command_table().size(), 35u);
    EXPECT_NE(find_command("get_platform"), nullptr);
    EXPECT_EQ(find_command("GET_PLATFORM"), nullptr);
    EXPECT_EQ(find_command("get_platform "), nullptr);
    int async = 0;
    for (auto& c : command_table()) async += c.async;
    EXPECT_EQ(async, 4);
}

TEST(CommandTable, ReadsArgumentsOrExplainsTheFirstFailure) {
    struct Case { const char* cmd; json args; std::string error; json values; };
    const Case cases[] = {
        {"generate_file_thumbnail", {{"path", "/a"}},
         "invalid args `size` for command `generate_file_thumbnail`: command generate_file_thumbnail missing required key size", {}},
        {"generate_file_thumbnail", {{"path", "/a"}, {"size", 1.5}},
         "invalid args `size` for command `generate_file_thumbnail`: invalid type: floating point `1.5`, expected u32", {}},
        {"generate_file_thumbnail", {{"path", "/a"}, {"size", 4294967296ull}},
         "invalid args `size` for command `generate_file_thumbnail`: invalid value: integer `4294967296`, expected u32", {}},
        {"generate_file_thumbnail", {{"path", "/a"}, {"size", 64}}, "", json::array({"/a", 64})},
        {"set_suppress_blur_hide", json::object(),
         "invalid args `value` for command `set_suppress_blur_hide`: command set_suppress_blur_hide missing required key value", {}},
        {"read_file_base64", {{"path", nullptr}},
         "invalid args `path` for command `read_file_base64`: invalid type: null, expected a string", {}},
        {"show_main_window", json::object(), "", json::array({nullptr})},
        {"show_main_window", {{"conversationId", nullptr}}, "", json::array({nullptr})},
        {"show_main_window", {{"conversationId", 3}},
         "invalid args `conversationId` for command `show_main_window`: invalid type: integer `3`, expected a string", {}},
        {"resize_chat_cards", {{"width", 300}, {"height", 80.5}}, "", json::array({300.0, 80.5})},
        {"start_meeting_capture", {{"meetingId", "m1"}, {"aecEnabled", false}}, "",
         json::array({"m1", nullptr, nullptr, false})},
        {"show_meeting_card", {{"payload", "x"}},
         "invalid args `payload` for command `show_meeting_card`: invalid type: string \"x\", expected struct MeetingCardPayload", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cmd + std::string(" ") + c.args.dump());
        auto r = read_command_args(*find_command(c.cmd), c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::vector<json>>(r)) << std::get<std::string>(r);
            EXPECT_EQ(json(std::get<std::vector<json>>(r)), c.values);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.error);
        }
    }
}

TEST(BackendInfo, TokenIsTwoV4UuidsAndStable) {
    std::regex form("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    auto t = get_backend_token();
    EXPECT_TRUE(std::regex_match(t, form)) << t;
    EXPECT_EQ(get_backend_token(), t);
    EXPECT_NE(make_backend_token(), t);
    EXPECT_EQ(backend_url(), "http://127.0.0.1:18741");
}

TEST(Config, PermissionsGrantTheListedCommandsToTheFourWindows) {
    auto ctx = build_app_context();
    EXPECT_EQ(ctx.permissions.grants.size(), 121u);
    EXPECT_EQ(ctx.permissions.catalogue.size(), 17u);
    struct Case { const char* key; const char* label; bool local; bool allowed; };
    const Case cases[] = {
        {"plugin:window|set_size", "main", true, true},
        {"plugin:window|hide", "quick-chat", true, true},
        {"plugin:window|minimize", "main", true, false},
        {"plugin:window|set_title", "meeting-card", true, false},
        {"plugin:dialog|open", "chat-cards", true, true},
        {"plugin:dialog|confirm", "main", true, false},
        {"plugin:dialog|message", "main", true, false},
        {"plugin:shell|open", "main", true, true},
        {"plugin:shell|execute", "main", true, false},
        {"plugin:global-shortcut|register", "main", true, false},
        {"plugin:updater|check", "main", true, true},
        {"plugin:window|set_size", "fifth", true, false},
        {"plugin:window|set_size", "main", false, false},
        {"restart_app", "fifth", true, true},
    };
    for (auto& c : cases) {
        auto r = check_command_allowed(ctx.permissions, c.key, c.label, c.local);
        EXPECT_EQ(!r.has_value(), c.allowed) << c.key << " in " << c.label;
        if (r) {
            EXPECT_EQ(*r, std::string("Command ") + c.key + " not allowed by ACL");
        }
    }
}

TEST(Config, ShellOpenPattern) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com", true}, {"http://a1", true}, {"mailto:bob@x", true}, {"tel:123", true},
        {"https://\xC3\xA9t\xC3\xA9.fr", true}, {"file:///etc/passwd", false}, {"HTTPS://example.com", false},
        {"https://[::1]", false}, {"https://a", false}, {"ftp://x.y", false}, {"javascript:alert(1)", false},
    };
    for (auto& [t, ok] : cases) EXPECT_EQ(shell_open_allowed(t), ok) << t;
}

TEST(Config, PolicyAndVersion) {
    auto& csp = content_security_policy();
    EXPECT_EQ(csp.find("connect-src"), std::string::npos);
    EXPECT_NE(csp.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(csp.find("http://127.0.0.1:18741"), std::string::npos);
    EXPECT_EQ(csp.find("http://localhost:18741"), std::string::npos);
    // How versions compare with an update's is the updater's (see its tests).
    EXPECT_EQ(build_app_context().package.version.to_string(), "0.6.34");
    EXPECT_EQ(build_app_context().package.version.to_string(), kAppVersion);
}

TEST(Log, DebugPathForm) {
    EXPECT_EQ(debug_path(std::nullopt), "None");
    EXPECT_EQ(debug_path(std::filesystem::path("/a \"b\"\\c\n")), "Some(\"/a \\\"b\\\"\\\\c\\n\")");
}

TEST(Windows, UtilityWindowsAreHiddenFramelessAndOnTop) {
    fw::testing::FakeApp app;
    std::string err;
    ASSERT_NE(create_main_window(app, &err), nullptr);
    ASSERT_FALSE(create_utility_windows(app));
    EXPECT_EQ(app.built, (std::vector<std::string>{"main", "quick-chat", "chat-cards", "meeting-card"}));
    for (auto l : {"quick-chat", "chat-cards", "meeting-card"}) {
        auto& c = app.fake(l)->config;
        EXPECT_FALSE(c.visible || c.decorations || c.shadow);
        EXPECT_TRUE(c.transparent && c.always_on_top && c.skip_taskbar);
    }
    EXPECT_TRUE(app.fake("quick-chat")->config.resizable);
    EXPECT_FALSE(app.fake("chat-cards")->config.resizable);
}

TEST(Windows, EnsureMainWindowRecreatesAClosedWindow) {
    fw::testing::FakeApp app;
    std::string err;
    create_main_window(app, &err);
    app.fake("main")->minimized = true;
    ensure_main_window(app);
    EXPECT_EQ(app.fake("main")->log, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    app.fake("main")->close();
    ensure_main_window(app);
    auto* w = app.fake("main");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->visible && w->focused);
    EXPECT_EQ(w->config.width, 1400);
    EXPECT_EQ(w->config.title, "");
    EXPECT_EQ(w->config.init_scripts.size(), 1u);
}
