#include "framework/testing/fake_app.h"
#include "app/shell.h"
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using nlohmann::json;
using namespace wyk;
using wyk::fw::testing::FakeApp;

namespace {

// One `invoke('name', {...})` of the page's bridge wrappers: the command and, when the arguments are an
// object literal, its top-level keys.
struct PageCall {
    std::string name;
    std::optional<std::set<std::string>> keys;
};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::string trim(std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Keys of an object literal's body: `a, b: x, c: { d: 1 }` gives a, b, c.
std::set<std::string> literal_keys(const std::string& body) {
    std::set<std::string> keys;
    std::string entry;
    int depth = 0;
    auto flush = [&] {
        std::string e = trim(entry);
        entry.clear();
        if (e.empty()) return;
        size_t n = 0;
        while (n < e.size() && ident_char(e[n])) ++n;
        keys.insert(e.substr(0, n));
    };
    for (char c : body) {
        if (c == '{' || c == '(' || c == '[') ++depth;
        if (c == '}' || c == ')' || c == ']') --depth;
        if (c == ',' && depth == 0)
            flush();
        else
            entry += c;
    }
    flush();
    return keys;
}

std::vector<PageCall> page_calls(const std::string& src) {
    std::vector<PageCall> calls;
    for (size_t at = src.find("invoke"); at != std::string::npos; at = src.find("invoke", at + 1)) {
        if (at > 0 && ident_char(src[at - 1])) continue;
        size_t i = at + 6;
        if (i < src.size() && src[i] == '<') {  // type arguments
            int depth = 0;
            for (; i < src.size(); ++i) {
                if (src[i] == '<') ++depth;
                if (src[i] == '>' && --depth == 0) break;
            }
            ++i;
        }
        if (i >= src.size() || src[i] != '(') continue;
        ++i;
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
        if (i >= src.size() || src[i] != '\'') continue;  // the definition of invoke itself
        const size_t end = src.find('\'', i + 1);
        PageCall call{src.substr(i + 1, end - i - 1), std::nullopt};
        i = end + 1;
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
        if (src[i] == ')') {
            call.keys = std::set<std::string>{};
        } else if (src[i] == ',') {
            ++i;
            while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
            if (src[i] == '{') {
                int depth = 0;
                size_t j = i;
                for (; j < src.size(); ++j) {
                    if (src[j] == '{') ++depth;
                    if (src[j] == '}' && --depth == 0) break;
                }
                call.keys = literal_keys(src.substr(i + 1, j - i - 1));
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// Commands the page never calls: the tray and the global shortcut open the quick-chat bar.
const std::set<std::string> kShellOnly = {"show_quick_chat"};

}  // namespace

TEST(ShellCommands, PageWrappersAndTheTableAgree) {
    std::ifstream in(WYK_PAGE_BRIDGE_TS);
    ASSERT_TRUE(in) << WYK_PAGE_BRIDGE_TS;
    std::stringstream text;
    text << in.rdbuf();
    const auto calls = page_calls(text.str());
    ASSERT_FALSE(calls.empty());

    std::set<std::string> wrapped;
    for (const auto& call : calls) {
        if (call.name.starts_with("plugin:")) continue;  // the framework's own commands
        SCOPED_TRACE(call.name);
        wrapped.insert(call.name);
        const Command* command = shell_commands().find(call.name);
        ASSERT_NE(command, nullptr) << "the page calls a command the shell does not have";
        if (!call.keys) continue;
        std::set<std::string> known, required;
        for (const auto& a : command->args) {
            known.insert(a.key);
            if (a.kind != ArgKind::OptText && a.kind != ArgKind::OptBool) required.insert(a.key);
        }
        for (const auto& k : *call.keys) EXPECT_TRUE(known.count(k)) << "the page sends `" << k << "`";
        for (const auto& k : required) EXPECT_TRUE(call.keys->count(k)) << "the page leaves out `" << k << "`";
    }
    for (const auto& command : shell_commands().commands())
        EXPECT_TRUE(wrapped.count(command.name) || kShellOnly.count(command.name))
            << command.name << " has no wrapper in the page";
    for (const auto& name : kShellOnly) EXPECT_FALSE(wrapped.count(name)) << name << " is wrapped now";
}

TEST(ShellCommands, ReadsArgumentsOrExplainsTheFirstFailure) {
    struct Case {
        const char* cmd;
        json args;
        std::string error;
        json values;
    };
    const Case cases[] = {
        {"generate_file_thumbnail",
         {{"path", "/a"}},
         "invalid args `size` for command `generate_file_thumbnail`: command generate_file_thumbnail missing required "
         "key size",
         {}},
        {"generate_file_thumbnail",
         {{"path", "/a"}, {"size", 1.5}},
         "invalid args `size` for command `generate_file_thumbnail`: invalid type: floating point `1.5`, expected u32",
         {}},
        {"generate_file_thumbnail",
         {{"path", "/a"}, {"size", 4294967296ull}},
         "invalid args `size` for command `generate_file_thumbnail`: invalid value: integer `4294967296`, expected u32",
         {}},
        {"generate_file_thumbnail", {{"path", "/a"}, {"size", 64}}, "", json::array({"/a", 64})},
        {"retry_recap_capture",
         json::object(),
         "invalid args `channel` for command `retry_recap_capture`: command retry_recap_capture missing required "
         "key channel",
         {}},
        {"read_file_base64",
         {{"path", nullptr}},
         "invalid args `path` for command `read_file_base64`: invalid type: null, expected a string",
         {}},
        {"show_main_window", json::object(), "", json::array({nullptr})},
        {"show_main_window", {{"conversationId", nullptr}}, "", json::array({nullptr})},
        {"show_main_window",
         {{"conversationId", 3}},
         "invalid args `conversationId` for command `show_main_window`: invalid type: integer `3`, expected a string",
         {}},
        {"resize_chat_cards", {{"width", 300}, {"height", 80.5}}, "", json::array({300.0, 80.5})},
        {"start_meeting_capture",
         {{"meetingId", "m1"}, {"aecEnabled", false}},
         "",
         json::array({"m1", nullptr, nullptr, false})},
        {"show_meeting_card",
         {{"payload", "x"}},
         "invalid args `payload` for command `show_meeting_card`: invalid type: string \"x\", expected struct "
         "MeetingCardPayload",
         {}},
        // The array form is read by the payload's own rules, so its errors reach the page.
        {"show_meeting_card",
         {{"payload", {"r", nullptr}}},
         "invalid args `payload` for command `show_meeting_card`: invalid length 2, expected struct MeetingCardPayload "
         "with 4 elements",
         {}},
        {"show_meeting_card",
         {{"payload", {"r", nullptr, nullptr, nullptr, nullptr}}},
         "invalid args `payload` for command `show_meeting_card`: trailing characters: fewer elements in array",
         {}},
        {"show_meeting_card",
         {{"payload", {{"title", "t"}}}},
         "invalid args `payload` for command `show_meeting_card`: missing field `recap_id`",
         {}},
        {"show_meeting_card",
         {{"payload", {"r", "T", nullptr, "u"}}},
         "",
         json::array({{{"recap_id", "r"}, {"title", "T"}, {"starts_at_iso", nullptr}, {"meeting_url", "u"}}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cmd + std::string(" ") + c.args.dump());
        const Command* command = shell_commands().find(c.cmd);
        ASSERT_NE(command, nullptr);
        auto r = read_command_args(*command, c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<Args>(r)) << std::get<std::string>(r);
            EXPECT_EQ(json(std::get<Args>(r)), c.values);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.error);
        }
    }
    EXPECT_EQ(shell_commands().find("GET_PLATFORM"), nullptr);
    EXPECT_EQ(shell_commands().find("get_platform "), nullptr);
}

TEST(ShellCommands, DispatchAnswersOnceAndRunsTasksOffTheMainThread) {
    FakeApp app;
    struct Answer {
        bool ok;
        nlohmann::ordered_json value;
        std::thread::id thread;
    };
    auto call = [&](std::string name, json args, std::vector<Answer>& answers, std::mutex& mu) {
        fw::Invocation inv{std::move(name), std::move(args), "main", fw::Reply([&](bool ok, nlohmann::ordered_json v) {
                               std::lock_guard l(mu);
                               answers.push_back({ok, std::move(v), std::this_thread::get_id()});
                           })};
        return dispatch_command(app, inv);
    };
    std::mutex mu;
    std::vector<Answer> answers;
    EXPECT_FALSE(call("plugin:window|show", json::object(), answers, mu));
    EXPECT_FALSE(call("no_such_command", json::object(), answers, mu));
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(call("get_platform", json::object(), answers, mu));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, "linux");
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id());

    // A meeting card payload given as an array reaches the card, its keys in their fixed order.
    fw::WindowConfig card;
    card.label = "meeting-card";
    app.build_window(card, nullptr);
    ASSERT_TRUE(call("show_meeting_card", {{"payload", {"r", "T", nullptr, "u"}}}, answers, mu));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].ok);
    auto events = app.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, R"({"recap_id":"r","title":"T","starts_at_iso":null,"meeting_url":"u"})");

    // Argument errors of a task are answered too; its body never runs on the caller's thread.
    ASSERT_TRUE(call("append_probe_history", json::object(), answers, mu));
    app.wait_tasks();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(answers[2].value,
              "invalid args `line` for command `append_probe_history`: command append_probe_history "
              "missing required key line");
    EXPECT_NE(answers[2].thread, std::this_thread::get_id());
    // Commands that block on files, processes or the network are tasks.
    for (const char* name : {"read_file_base64", "clear_webview_storage", "read_backend_startup_error",
                             "append_probe_history", "export_diagnostics"})
        EXPECT_TRUE(shell_commands().find(name)->task) << name;
}

TEST(CommandTable, RegistersEachNameOnce) {
    CommandTable t;
    t.bind("a", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(); });
    EXPECT_THROW(t.bind("a", {}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(); }), std::logic_error);
    EXPECT_THROW(t.bind("b", {{"x", ArgKind::Custom}}, [](fw::AppHandle&, const Args&) { return CmdResult::ok(); }),
                 std::logic_error);
    EXPECT_EQ(t.commands().size(), 1u);
}
