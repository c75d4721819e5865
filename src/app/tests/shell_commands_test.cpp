/*
 * Checks the shell's command table from declaration to answer. The first test compares
 * declarations with bodies, the next two feed page arguments to read_command_args without running
 * a body, and the last sends whole calls through dispatch_command with a FakeApp standing in for
 * the application. They share the one table behind shell_commands(), which is built on first use
 * and not changed by them. Error texts are compared in full, so a change of wording fails here as
 * much as a change of rule.
 */
#include "app/command_list.h"
#include "app/shell.h"
#include "framework/app_core.h"
#include "framework/testing/fake_app.h"
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using nlohmann::json;
using namespace wyk;
using wyk::fw::testing::FakeApp;

// An empty unbound() shows that no declaration lacks a body, and the equal counts guard against
// the two lists drifting apart. The loop holds each command to page access, so one declared with
// another access fails by name.
TEST(ShellCommands, EveryDeclaredCommandHasABody) {
    EXPECT_EQ(shell_commands().unbound(), std::vector<std::string>{});
    EXPECT_EQ(shell_commands().bound_names().size(), shell_command_specs().size());
    for (const auto& c : shell_command_specs()) EXPECT_EQ(c.access, fw::Access::Pages) << c.name;
}

// An empty error marks a case that must succeed, and only then are the values compared. They are
// listed in declared order with null for what was left out: meetingId "m1" and aecEnabled false
// give ["m1", null, null, false], although aecEnabled sorts first among the JSON keys.
TEST(ShellCommands, ReadsArgumentsOrExplainsTheFirstFailure) {
    struct Case {
        const char* cmd;
        json args;
        std::string error;
        json values;
    };
    // The cases sit on the edges of the rules. 4294967296 is one more than the largest u32,
    // 4294967295. Null is a type error for the required path but counts as absent for the optional
    // conversationId. In these initialisers {"r", nullptr} makes a JSON array, while {{"title",
    // "t"}} makes an object.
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
        {"set_suppress_blur_hide",
         json::object(),
         "invalid args `value` for command `set_suppress_blur_hide`: command set_suppress_blur_hide missing required "
         "key value",
         {}},
        {"set_suppress_blur_hide", {{"value", true}}, "", json::array({true})},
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
        // Names the command and its arguments in a failure, since several cases share one command.
        SCOPED_TRACE(c.cmd + std::string(" ") + c.args.dump());
        const fw::CommandSpec* command = shell_commands().find(c.cmd);
        ASSERT_NE(command, nullptr);
        auto r = read_command_args(*command, c.args);
        if (c.error.empty()) {
            // The message after the assertion is evaluated only when it fails, and r then holds
            // the error text, so this std::get does not throw on success.
            ASSERT_TRUE(std::holds_alternative<Args>(r)) << std::get<std::string>(r);
            EXPECT_EQ(std::get<Args>(r).to_json(), c.values);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), c.error);
        }
    }
    // Names match exactly: another letter case or a trailing space finds nothing.
    EXPECT_EQ(shell_commands().find("GET_PLATFORM"), nullptr);
    EXPECT_EQ(shell_commands().find("get_platform "), nullptr);
}

// Parsed JSON keeps only one of two equal keys, so the repetition must be noted while the text is
// read. That is why these cases are raw messages and not json values.
TEST(ShellCommands, MeetingCardPayloadWithAKeyWrittenTwiceIsRefused) {
    const fw::CommandSpec* card = shell_commands().find("show_meeting_card");
    ASSERT_NE(card, nullptr);
    struct Case {
        const char* message;
        std::string error;
    };
    const Case cases[] = {
        {R"({"cmd":"show_meeting_card","args":{"payload":{"recap_id":"r","title":"a","title":"b"}}})",
         "invalid args `payload` for command `show_meeting_card`: duplicate field `title`"},
        {R"({"cmd":"show_meeting_card","args":{"payload":{"recap_id":"r","recap_id":"s"}}})",
         "invalid args `payload` for command `show_meeting_card`: duplicate field `recap_id`"},
        // Only the record's own fields count: the same key in two records, or the argument object's own
        // keys, are no repeated field.
        {R"({"cmd":"show_meeting_card","args":{"payload":{"recap_id":"r","title":"a"},"x":{"title":1}}})", ""},
        {R"({"cmd":"show_meeting_card","args":{"payload":["r",null,null,null],"payload":{"recap_id":"s"}}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // For the first case repeated_keys maps "payload" to "title", and the argument reader
        // turns that into the duplicate field error. In the last case "payload" itself is written
        // twice in args, which is not a repetition inside a payload, so the call is accepted.
        auto message = fw::parse_page_message(c.message);
        auto r = read_command_args(*card, message.json["args"], "main", message.repeated_keys);
        if (c.error.empty())
            EXPECT_TRUE(std::holds_alternative<Args>(r));
        else
            EXPECT_EQ(std::get<std::string>(r), c.error);
    }
}

// The steps build on each other: answers grows by one with each accepted call, so the indexes and
// sizes below depend on the order of the calls.
TEST(ShellCommands, DispatchAnswersOnceAndRunsTasksOffTheMainThread) {
    FakeApp app;
    struct Answer {
        bool ok;
        nlohmann::ordered_json value;
        std::thread::id thread;
    };
    // The reply may run on a task's thread after this lambda has returned. It therefore locks the
    // mutex, and it refers to the test's own answers and mu, which must live until the tasks are
    // done.
    auto call = [&](std::string name, json args, std::vector<Answer>& answers, std::mutex& mu) {
        fw::Invocation inv{std::move(name), std::move(args), "main", fw::Reply([&](bool ok, nlohmann::ordered_json v) {
                               std::lock_guard l(mu);
                               answers.push_back({ok, std::move(v), std::this_thread::get_id()});
                           })};
        return dispatch_command(app, inv);
    };
    std::mutex mu;
    std::vector<Answer> answers;
    // An unknown name or a plug-in command gives false and leaves the reply unused, so the
    // framework can still answer it.
    EXPECT_FALSE(call("plugin:window|show", json::object(), answers, mu));
    EXPECT_FALSE(call("no_such_command", json::object(), answers, mu));
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(call("get_platform", json::object(), answers, mu));
    // Read without the lock or any waiting, because a command bound with plain bind has answered
    // by the time dispatch returns. The thread check below confirms it.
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
    // Compared as text because the order of the keys is part of what is checked; a plain
    // nlohmann::json would sort them and put meeting_url first.
    EXPECT_EQ(events[0].text, R"({"recap_id":"r","title":"T","starts_at_iso":null,"meeting_url":"u"})");

    // Argument errors of a task are answered too; its body never runs on the caller's thread.
    ASSERT_TRUE(call("append_probe_history", json::object(), answers, mu));
    // The answer comes from another thread, so reading answers before the tasks have ended would
    // be a race.
    app.wait_tasks();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(answers[2].value,
              "invalid args `line` for command `append_probe_history`: command append_probe_history "
              "missing required key line");
    // Even the refusal for the missing line is sent from the task's thread, not from the caller's.
    EXPECT_NE(answers[2].thread, std::this_thread::get_id());
    // Commands that block on files, processes or the network are tasks.
    for (const char* name : {"read_file_base64", "clear_webview_storage", "read_backend_startup_error",
                             "append_probe_history", "export_diagnostics"})
        EXPECT_TRUE(shell_commands().runs_as_task(name)) << name;
}
