// The agent's tools on the user's data, the canvas, speech and the tool servers, run directly (in process): each
// one's main path and refusals, what it announces on /ws and adds to the answer; the tools of a real test tool
// server (node, frontend/e2e/mcp-server.mjs) offered, called, bounded, stopped, and its server brought back when
// it dies.
#include <signal.h>

#include "fake_tool_call.h"
#include "harness.h"
#include "scripted_model.h"
#include "services/agent/tool.h"
#include "services/cloud.h"
#include "services/tool_servers.h"

namespace {

using namespace wyk::backend::harness;
using namespace wyk::backend::agent;
using namespace std::chrono_literals;

class AgentDataTools : public InProcess {
protected:
    void SetUp() override {
        InProcess::SetUp();
        recorder = std::make_shared<Recorder>();
        app->events.add(recorder);
    }

    const Tool* find(const std::string& name) {
        for (const auto& t : tools = offered_tools(*app))
            if (t.name == name) return &t;
        return nullptr;
    }
    ToolResult run(const std::string& name, const json& args, FakeCall* call = nullptr) {
        const Tool* tool = find(name);
        if (!tool) return ToolResult::fail("no such tool offered: " + name);
        FakeCall own(*app, workspace());
        try {
            return tool->run(call ? *call : own, args);
        } catch (const ToolError& e) {
            return ToolResult::fail(e.what());
        }
    }
    std::string workspace() { return wyk::backend::cloud::current_workspace(*app); }
    // The /ws messages of a type since the last look.
    std::vector<json> sent(const std::string& type) {
        for (auto& m : recorder->take()) seen.push_back(m);
        std::vector<json> out;
        for (const auto& m : seen)
            if (m.value("type", "") == type) out.push_back(m);
        return out;
    }

    std::shared_ptr<Recorder> recorder;
    std::vector<json> seen;
    std::vector<Tool> tools;
};

TEST_F(AgentDataTools, EachToolsMainPathAndRefusals) {
    sign_in();
    struct Case {
        const char* tool;
        json args;
        bool error;
        std::string holds;  // the output holds this
    };
    std::vector<Case> cases = {
        {"remember_human", {{"fact", "Likes green tea"}}, false, "Remembered about the user: Likes green tea"},
        {"remember_human", {{"fact", "Works\nfrom Lyon"}}, false, "Works from Lyon"},
        {"remember_human", json::object(), true, "\"fact\" is missing"},
        {"update_memory", {{"category", "preferences"}, {"key", "editor"}, {"value", "vim"}}, false, "(preferences): editor = vim"},
        {"update_memory", {{"category", "preferences"}, {"key", "editor"}, {"value", "emacs"}}, false, "editor = emacs"},
        {"update_memory", {{"category", "soul"}, {"key", "x"}, {"value", "y"}}, true, "the soul is the user's"},
        {"update_memory", {{"key", "x"}}, true, "Field must be a string: value"},
        {"save_skill", {{"title", "Fix flaky port"}, {"problem", "Port in use"}, {"solution", "Bind port 0"},
                        {"tags", "network, tests"}, {"category", "debugging"}, {"icon", "🔌"}}, false, "Saved the skill fix-flaky-port"},
        {"save_skill", {{"skill_id", "fix-flaky-port"}, {"title", "Fix a flaky port"}}, false, "Updated the skill fix-flaky-port"},
        {"save_skill", {{"skill_id", "Bad Id!"}, {"title", "x"}}, true, "A skill ID is"},
        {"save_skill", {{"title", "x"}, {"category", 7}}, true, "Field must be a string: category"},
        {"list_skills", json::object(), false, "- fix-flaky-port: Fix a flaky port (debugging; network, tests)"},
        {"search_skills", {{"query", "BIND"}}, false, "1 skill found\n🔎SKILLS:[{"},
        {"search_skills", {{"query", "zebra"}}, false, "No learned skill matches"},
        {"contacts_create", {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"email", "ada@math.org"}, {"enterprise", "Engines"}},
         false, ": Ada Lovelace <ada@math.org>, Engines"},
        {"contacts_create", {{"email", "not an address"}}, true, "email is not an e-mail address"},
        {"contacts_create", {{"nickname", "Ada"}}, true, "Unknown field: nickname"},
        {"contacts_search", {{"query", "LOVE"}}, false, "Ada Lovelace <ada@math.org>"},
        {"contacts_search", {{"query", "nobody"}}, false, "No contact matches."},
        {"contacts_get", {{"contact_id", "../x"}}, true, "Invalid contact id"},
        {"contacts_get", {{"contact_id", "ffff"}}, true, "Contact not found"},
        {"create_task", {{"title", "Standup notes"}, {"recurrence", "weekdays at 09:30"}, {"priority", "high"}}, false,
         "Created the routine \"Standup notes\" (weekdays at 09:30"},
        {"create_task", {{"title", "Later"}, {"wake_time", "whenever"}}, true, "Schedule not understood"},
        {"create_task", {{"title", "Later"}}, true, "\"wake_time\" is missing"},
        {"list_recurring_tasks", json::object(), false, "- Standup notes ("},
        {"list_tasks", json::object(), false, "No routine has run yet."},
        {"create_notification", {{"title", "Done"}, {"message", "All set"}, {"level", "success"}}, false, "Notified the user: Done"},
        {"create_notification", {{"title", "Done"}}, true, "\"message\" is missing"},
        {"canvas_open", {{"title", "Chart"}, {"content", "<h1>Sales</h1>"}}, false, "The canvas \"Chart\" is open (14 bytes of HTML)"},
        {"canvas_open", {{"title", "x"}, {"type", "pie"}}, true, "\"html\" or \"slides\""},
        {"canvas_update", json::object(), true, "Give the new \"content\""},
    };
    for (const auto& c : cases) {
        ToolResult r = run(c.tool, c.args);
        EXPECT_EQ(r.error, c.error) << c.tool << " " << c.args.dump() << ": " << r.output;
        EXPECT_NE(r.output.find(c.holds), std::string::npos) << c.tool << " " << c.args.dump() << ": " << r.output;
    }

    // what was remembered is where the memory centre reads it, and each change was announced
    EXPECT_EQ(get("/memory/my_human")["content"], "- Likes green tea\n- Works from Lyon");
    json items = get("/api/orvik/worker-memory/preferences")["entries"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["value"], "emacs");
    std::vector<std::string> announced;
    for (const auto& m : sent("memory_updated")) announced.push_back(m["category"]);
    EXPECT_EQ(announced, (std::vector<std::string>{"my_human", "my_human", "preferences", "preferences"}));

    // the contact is in the CRM the contacts page reads, and can be changed and read whole
    json listed = get("/api/orvik/contacts")["contacts"];
    ASSERT_EQ(listed.size(), 1u);
    std::string id = listed[0]["id"];
    ToolResult changed = run("contacts_update", {{"contact_id", id}, {"job_title", "Analyst"}, {"email", ""}});
    EXPECT_NE(changed.output.find("Ada Lovelace, Analyst at Engines"), std::string::npos) << changed.output;
    ToolResult whole = run("contacts_get", {{"contact_id", id}});
    EXPECT_NE(whole.output.find("\"job_title\": \"Analyst\""), std::string::npos) << whole.output;
    EXPECT_EQ(whole.output.find("ada@math.org"), std::string::npos) << "an empty text clears the field";

    // the routine is on the page's list, with its schedule
    json routines = get("/api/recurring-tasks")["tasks"];
    ASSERT_EQ(routines.size(), 1u);
    EXPECT_EQ(routines[0]["recurrence_rule"], "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=9;BYMINUTE=30");
    EXPECT_EQ(routines[0]["priority"], "high");

    ASSERT_EQ(sent("notification").size(), 1u);
    EXPECT_EQ(sent("notification")[0]["level"], "success");
}

// A saved skill shows its card in the answer; a search answers the cards' list, and the model reads the solutions.
TEST_F(AgentDataTools, SkillsShowTheirCards) {
    FakeCall call(*app, workspace());
    run("save_skill", {{"title", "Fix flaky port"}, {"problem", "Port in use"}, {"solution", "Bind port 0"}, {"tags", {"network"}}}, &call);
    ASSERT_EQ(call.emitted.size(), 1u);
    EXPECT_EQ(call.emitted[0]["type"], "data-skill-learned");
    EXPECT_EQ(call.emitted[0]["data"]["title"], "Fix flaky port");
    EXPECT_EQ(call.emitted[0]["data"]["tags"], json::array({"network"}));

    ToolResult found = run("search_skills", {{"query", "port"}});
    size_t at = found.output.find("🔎SKILLS:");
    ASSERT_NE(at, std::string::npos) << found.output;
    std::string inside = found.output.substr(at + std::string("🔎SKILLS:").size());
    json list = json::parse(inside.substr(0, inside.find("🔎")));
    EXPECT_EQ(list[0]["skill_id"], "fix-flaky-port");
    EXPECT_NE(found.for_model.find("Solution: Bind port 0"), std::string::npos) << found.for_model;
}

// Contacts belong to the signed-in account: signed out, the tools say so and change nothing.
TEST_F(AgentDataTools, ContactsNeedTheAccount) {
    ToolResult r = run("contacts_create", {{"first_name", "Ada"}});
    EXPECT_TRUE(r.error);
    EXPECT_NE(r.output.find("not signed in"), std::string::npos) << r.output;
}

// The canvas: every page's panel follows the /ws messages, and the answer keeps the canvas as one data part.
TEST_F(AgentDataTools, TheCanvasOpensAndChanges) {
    FakeCall call(*app, workspace());
    ASSERT_FALSE(run("canvas_open", {{"title", "Deck"}, {"type", "slides"}, {"slides", {{{"title", "One"}, {"content", "<p>1</p>"}}}}}, &call).error);
    ToolResult added = run("canvas_update", {{"slide", {{"title", "Two"}, {"content", "<p>2</p>"}, {"layout", "split"}}}}, &call);
    EXPECT_EQ(added.output, "The deck shows slide 2 of 2");
    EXPECT_TRUE(run("canvas_update", {{"current_slide", 5}}, &call).error);
    ASSERT_FALSE(run("canvas_update", {{"current_slide", 0}}, &call).error);

    ASSERT_EQ(sent("canvas_open").size(), 1u);
    EXPECT_EQ(sent("canvas_open")[0]["canvas_type"], "slides");
    EXPECT_EQ(sent("canvas_open")[0]["conversation_id"], "conv_here");
    auto slides = sent("canvas_add_slide");
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_EQ(slides[1]["index"], 1);
    EXPECT_EQ(slides[1]["slide"]["layout"], "split");
    EXPECT_EQ(sent("canvas_navigate").at(0)["slide"], 0);
    json last = call.emitted.back();
    EXPECT_EQ(last["type"], "data-canvas");
    EXPECT_EQ(last["id"], "canvas");
    EXPECT_EQ(last["data"]["is_open"], true);
    EXPECT_EQ(last["data"]["current_slide"], 0);
    EXPECT_EQ(last["data"]["slides"].size(), 2u);
}

// A spoken answer streams to the pages as MP3 and stays in the answer as its audio marker, under the stream's id.
TEST_F(AgentDataTools, SpeakingStreamsAndKeepsTheClip) {
    ToolResult r = run("loud_speaking", {{"text", "Hello from the agent"}});
    ASSERT_FALSE(r.error) << r.output;
    auto start = sent("audio_stream_start");
    ASSERT_EQ(start.size(), 1u);
    std::string stream = start[0]["stream_id"];
    EXPECT_FALSE(sent("audio_stream_chunk").empty());
    ASSERT_EQ(sent("audio_stream_end").size(), 1u);
    int duration = sent("audio_stream_end")[0]["duration_ms"];
    EXPECT_GT(duration, 500);
    EXPECT_EQ(r.output.rfind("Hello from the agent\n🔊AUDIO:", 0), 0u) << r.output.substr(0, 80);
    EXPECT_NE(r.output.find(":" + std::to_string(duration) + ":" + stream + "🔊"), std::string::npos);
    EXPECT_EQ(r.for_model.rfind("Said aloud (", 0), 0u) << r.for_model;
    EXPECT_TRUE(run("loud_speaking", {{"text", "  "}}).error);
}

std::string test_server() { return std::string(WYK_SOURCE_DIR) + "/frontend/e2e/mcp-server.mjs"; }

pid_t pid_in(const fs::path& file) {
    std::string text = read_file(file);
    return text.empty() || text.back() != '\n' ? -1 : static_cast<pid_t>(std::stol(text));
}

// A tool server's tools are offered with the prefix the pages strip, answer through the agent, are bounded and
// stopped; the agent card counts them; a server that dies comes back, and one switched off takes its tools away.
TEST_F(AgentDataTools, ToolServersToolsAreOfferedAndKeptAlive) {
    fs::path pid_file = dir / "server.pid";
    size_t own = offered_tools(*app).size();
    send("POST", "/mcp/servers",
         {{"name", "Local tools"}, {"type", "stdio"},
          {"command", {"node", test_server(), "--stdio", "--tools", "1", "--extras", "--pid-file", pid_file.string()}}});
    json row = get("/mcp/servers")["servers"][0];
    ASSERT_EQ(row["status"], "connected") << row;
    EXPECT_EQ(row["tool_count"], 6);

    std::vector<std::string> names;
    for (const auto& t : offered_tools(*app))
        if (t.name.rfind("wyk_", 0) == 0) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"wyk_Local_tools_echo_1", "wyk_Local_tools_echo", "wyk_Local_tools_picture",
                                               "wyk_Local_tools_fail", "wyk_Local_tools_slow", "wyk_Local_tools_long"}));
    json card = get("/api/agents")["profiles"][0];
    EXPECT_EQ(card["effective_tools"].size(), own + 6) << card["effective_tools"];

    struct Case {
        const char* tool;
        json args;
        bool error;
        std::string holds;
    } cases[] = {
        {"wyk_Local_tools_echo", {{"message", "hello"}}, false, "Echo: hello"},
        {"wyk_Local_tools_picture", json::object(), false, "one red pixel\n📷IMAGE:data:image/png;base64,iVBOR"},
        {"wyk_Local_tools_fail", json::object(), true, "it failed"},
        {"wyk_Local_tools_echo", {{"message", 5}}, true, "message"},
        {"wyk_Local_tools_long", json::object(), false, "more bytes not shown]"},
    };
    for (const auto& c : cases) {
        ToolResult r = run(c.tool, c.args);
        EXPECT_EQ(r.error, c.error) << c.tool << ": " << r.output.substr(0, 300);
        EXPECT_NE(r.output.find(c.holds), std::string::npos) << c.tool << ": " << r.output.substr(0, 300);
        EXPECT_LE(r.output.size(), 201u * 1024) << c.tool;
    }
    // the model reads a picture's note, not its bytes
    EXPECT_EQ(run("wyk_Local_tools_picture", json::object()).for_model, "one red pixel\n[picture image/png, 70 bytes]");

    // a stopped call ends at once and is cancelled at the server
    FakeCall stopping(*app, workspace());
    stopping.stop_after = 3;
    ToolResult stopped = run("wyk_Local_tools_slow", json::object(), &stopping);
    EXPECT_TRUE(stopped.error);
    EXPECT_EQ(stopped.output, "Stopped by the user");

    // killed, the server is started again and its tools come back
    pid_t first = pid_in(pid_file);
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return pid_in(pid_file) > 0 && pid_in(pid_file) != first; }));
    EXPECT_TRUE(eventually([&] { return get("/mcp/servers")["servers"][0]["status"] == "connected"; }));
    EXPECT_EQ(run("wyk_Local_tools_echo", {{"message", "again"}}).output, "Echo: again");

    // switched off: its program ends and its tools are no longer offered
    pid_t second = pid_in(pid_file);
    send("POST", "/mcp/servers/Local%20tools/enable", {{"enabled", false}});
    EXPECT_EQ(offered_tools(*app).size(), own);
    EXPECT_TRUE(eventually([&] { return ::kill(second, 0) != 0; }));
    ToolResult gone = run("wyk_Local_tools_echo", {{"message", "x"}});
    EXPECT_TRUE(gone.error);
}

// A server that fails shows why, keeps trying, and the list shows its state as it is now.
TEST_F(AgentDataTools, AFailingServersStateIsTheLiveOne) {
    fs::path flag = dir / "ready";
    // exits at once until the flag file exists, then serves
    std::string script = "if [ -e '" + flag.string() + "' ]; then exec node '" + test_server() +
                         "' --stdio --tools 2; else echo 'not ready yet' >&2; exit 3; fi";
    send("POST", "/mcp/servers", {{"name", "late"}, {"type", "stdio"}, {"command", {"sh", "-c", script}}});
    json row = get("/mcp/servers")["servers"][0];
    EXPECT_EQ(row["status"], "failed");
    EXPECT_NE(row["error"].get<std::string>().find("not ready yet"), std::string::npos) << row;
    write_file(flag, "");
    EXPECT_TRUE(eventually([&] { return get("/mcp/servers")["servers"][0]["status"] == "connected"; }));
    EXPECT_EQ(get("/mcp/servers")["servers"][0]["tool_count"], 2);
}

}  // namespace

namespace {

// A routine's run is a turn of the agent, tools included, in a conversation of its own that the pages are told
// of: triggered with its conversation, its answer streamed, then done with the same conversation.
class RoutineRuns : public AgentDataTools {
protected:
    void configure(wyk::backend::Config& c) override {
        c.env_file_values = {{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "scripted"}};
    }
    using R = ScriptedReply;
    ScriptedModel model{{{"Morning check", {R::call("get_current_time", json::object()), R::say("All quiet this morning.")}}}};
};

TEST_F(RoutineRuns, ARunIsAnAgentTurnInItsOwnConversation) {
    json task = send("POST", "/api/recurring-tasks", {{"title", "Morning check"}, {"recurrence", "daily at 08:00"}}, 201);
    std::string id = task["id"];
    send("POST", "/api/test/recurring-tasks/" + id + "/due", json::object());
    ASSERT_TRUE(eventually([&] { return !sent("task_fired").empty(); }));

    auto triggered = sent("task_triggered");
    ASSERT_EQ(triggered.size(), 1u);
    EXPECT_EQ(triggered[0]["task"]["id"], id);
    std::string conversation = triggered[0]["conversation_id"];
    std::string streamed;
    for (const auto& c : sent("task_stream_chunk")) streamed += c["chunk"].get<std::string>();
    EXPECT_EQ(streamed, "All quiet this morning.");
    auto done = sent("task_execution_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["conversation_id"], conversation);
    EXPECT_EQ(done[0]["response"], "All quiet this morning.");
    EXPECT_EQ(sent("task_stream_done").at(0)["conversation_id"], conversation);
    EXPECT_EQ(sent("task_fired").at(0)["success"], true);

    // the conversation holds the routine's message and the answer with its tool row, as the page shows them
    json stored = get("/conversations/" + conversation);
    EXPECT_EQ(stored["title"], "Morning check");
    json messages = stored["messages"];
    ASSERT_EQ(messages.size(), 2u) << messages;
    EXPECT_EQ(messages[0]["metadata"]["source"], "task");
    bool tool_row = false;
    for (const auto& p : messages[1]["parts"])
        tool_row = tool_row || (p.value("toolName", "") == "get_current_time" && p.value("state", "") == "output-available");
    EXPECT_TRUE(tool_row) << messages[1];
    json history = get("/api/recurring-tasks/" + id + "/history")["history"];
    EXPECT_EQ(history[0]["status"], "completed");
    EXPECT_EQ(history[0]["summary"], "All quiet this morning.");
}

}  // namespace
