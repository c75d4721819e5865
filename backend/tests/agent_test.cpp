// The agent's tool loop against the real executable and a scripted model: calls collected from their streamed
// pieces, run, answered to the model and kept with the conversation; approvals over /ws; the step limit; a
// stop that ends a running command's whole process group.
#include <signal.h>

#include <future>
#include <set>
#include <sstream>

#include "chat_fixture.h"
#include "scripted_model.h"

namespace {

using namespace wyk::backend::harness;
using namespace std::chrono_literals;
using R = ScriptedReply;

std::vector<json> chunks_of(const std::string& sse) {
    std::vector<json> out;
    std::istringstream in(sse);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("data: ", 0) == 0 && line != "data: [DONE]") out.push_back(json::parse(line.substr(6)));
    return out;
}

std::vector<json> of_type(const std::vector<json>& chunks, const std::string& type) {
    std::vector<json> out;
    for (const auto& c : chunks)
        if (c["type"] == type) out.push_back(c);
    return out;
}

std::string text_of(const std::vector<json>& chunks) {
    std::string out;
    for (const auto& c : of_type(chunks, "text-delta")) out += c["delta"].get<std::string>();
    return out;
}

// The outcome of each call, by order: "ok: <result>" or "error: <text>".
std::vector<std::string> outcomes(const std::vector<json>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        if (c["type"] == "tool-output-available") out.push_back("ok: " + c["output"]["result"].get<std::string>());
        if (c["type"] == "tool-output-error") out.push_back("error: " + c["errorText"].get<std::string>());
    }
    return out;
}

// Polls until `fn` answers something other than null (or fails the test after 30 s).
json waitFor(const std::function<json()>& fn) {
    auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        json v = fn();
        if (!v.is_null()) return v;
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "condition not met within 30 s";
            return nullptr;
        }
        std::this_thread::sleep_for(50ms);
    }
}

// A socket on /ws that answers what the agent asks.
struct Page {
    net::io_context ioc;
    Ws ws{ioc};
    explicit Page(uint16_t port) {
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + kToken);
        ws.next_layer().expires_after(60s);
    }
    // The next message of that type.
    json next(const std::string& type) {
        for (;;) {
            beast::flat_buffer buf;
            ws.read(buf);
            json m = json::parse(beast::buffers_to_string(buf.data()));
            if (m["type"] == type) return m;
        }
    }
    void send(const json& m) { ws.write(net::buffer(m.dump())); }
};

class AgentLoop : public ChatStandIn {
protected:
    fs::path workspace() const { return dir / "home" / "wyk-workspace"; }

    void launch_with(ScriptedModel& model, const json& settings = json::object()) {
        launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "scripted"}});
        json s = {{"terminal_require_approval", false}};
        s.update(settings);
        ASSERT_EQ(call(port, http::verb::patch, "/settings", s.dump()).status, 200u);
        write_file(workspace() / "README.md", "# Demo\nThe demo workspace.\n");
    }

    // The stored answer's parts so far (none while the conversation is not kept yet).
    json answer_parts(const std::string& conversation) {
        HttpAnswer a = detail(conversation);
        if (a.status != 200u) return json::array();
        json messages = json::parse(a.body)["messages"];
        return messages.size() > 1 ? messages[1]["parts"] : json::array();
    }

    std::vector<json> turn(const std::string& conversation, const std::string& text) {
        HttpAnswer a = ask(conversation, text);
        EXPECT_EQ(a.status, 200u) << a.body;
        return chunks_of(a.body);
    }
};

// The reply with each call sent whole, without an index.
ScriptedReply whole(ScriptedReply r) {
    r.whole_calls = true;
    return r;
}

TEST_F(AgentLoop, ScenariosRunTheirCallsAndTellTheModel) {
    struct Case {
        const char* word;
        std::vector<ScriptedReply> replies;
        std::vector<std::string> outcomes;  // each call's outcome begins so
        std::string answer;                 // the final text holds this
    };
    std::vector<Case> cases = {
        {"one-call",
         {R::call("read_file", {{"path", "README.md"}}, "Reading it. "), R::say("It is a demo.")},
         {"ok: # Demo\nThe demo workspace."},
         "Reading it. It is a demo."},
        {"parallel",
         {{"", {{"list_directory", "{}"}, {"get_current_time", "{}"}}, "", {}}, R::say("Both done.")},
         {"ok: .:\ndocuments/\nprojects/\nREADME.md", "ok: "},
         "Both done."},
        {"whole-calls",
         {whole({"", {{"read_file", R"({"path": "README.md"})"}, {"get_current_time", "{}"}}, "", {}}), R::say("Both read.")},
         {"ok: # Demo", "ok: "},
         "Both read."},
        {"bad-json",
         {{"", {{"read_file", R"({"path": "README)"}}, "", {}}, R::say("Sorry.")},
         {"error: The arguments are not a valid JSON object"},
         "Sorry."},
        {"unknown", {R::call("web_search", {{"query", "x"}}), R::say("No web.")}, {"error: Unknown tool \"web_search\""}, "No web."},
        {"timeout",
         {R::call("execute_terminal", {{"command", "sleep 30"}, {"timeout_seconds", 1}}), R::say("Too slow.")},
         {"error: The command did not finish within 1 s"},
         "Too slow."},
        {"step-limit", {R::call("get_current_time", json::object())}, {}, "limit of 100 steps"},
    };
    std::map<std::string, std::vector<ScriptedReply>> table;
    for (const auto& c : cases) table[c.word] = c.replies;
    ScriptedModel model(table);
    launch_with(model);
    for (const auto& c : cases) {
        std::string conv = std::string("conv_") + c.word;
        auto chunks = turn(conv, std::string("please ") + c.word);
        auto got = outcomes(chunks);
        if (std::string(c.word) == "step-limit") {
            EXPECT_EQ(got.size(), 100u);
        } else {
            ASSERT_EQ(got.size(), c.outcomes.size()) << c.word << ": " << json(got).dump();
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].rfind(c.outcomes[i], 0), 0u) << c.word << ": " << got[i];
            // the model read every result, errors as "Error: ...", under the ids of the page's rows
            auto told = model.tool_messages();
            ASSERT_EQ(told.size(), got.size()) << c.word;
            auto starts = of_type(chunks, "tool-input-start");
            std::set<std::string> ids;
            for (const auto& s : starts) ids.insert(s["toolCallId"].get<std::string>());
            EXPECT_EQ(ids.size(), starts.size()) << c.word << ": each call has its own id";
            for (size_t i = 0; i < told.size(); ++i) {
                EXPECT_EQ(told[i]["tool_call_id"], starts[i]["toolCallId"]) << c.word;
                bool failed = got[i].rfind("error: ", 0) == 0;
                EXPECT_EQ(told[i]["content"].get<std::string>().rfind("Error: ", 0) == 0, failed) << c.word;
            }
        }
        EXPECT_NE(text_of(chunks).find(c.answer), std::string::npos) << c.word << ": " << text_of(chunks);
        EXPECT_TRUE(of_type(chunks, "error").empty()) << c.word;
        // the tools were offered through the function-calling fields
        EXPECT_TRUE(model.bodies().back()["tools"].is_array()) << c.word;

        // kept: a reload shows the same rows
        json kept = stored(conv);
        ASSERT_EQ(kept.size(), 2u) << c.word;
        size_t rows = 0;
        for (const auto& p : kept[1]["parts"])
            if (p["type"] == "dynamic-tool") {
                ++rows;
                EXPECT_TRUE(p["state"] == "output-available" || p["state"] == "output-error") << p.dump();
            }
        EXPECT_EQ(rows, got.size()) << c.word;
    }

    // the next turn carries the earlier calls and results to the model
    turn("conv_one-call", "thanks");
    json sent = model.bodies().back()["messages"];
    bool earlier_call = false, earlier_result = false;
    for (const auto& m : sent) {
        if (m["role"] == "assistant" && m.contains("tool_calls")) earlier_call = m["tool_calls"][0]["function"]["name"] == "read_file";
        if (m["role"] == "tool") earlier_result = m["content"].get<std::string>().find("The demo workspace.") != std::string::npos;
    }
    EXPECT_TRUE(earlier_call && earlier_result) << sent.dump();
}

// A French interface reads the agent's own words and its tools' refusals in French; the model reads the tool's.
TEST_F(AgentLoop, AFrenchInterfaceReadsTheAgentsWordsInFrench) {
    ScriptedModel model({{"step-limit", {R::call("get_current_time", json::object())}},
                         {"missing", {R::call("read_file", {{"path", "nope.md"}}), R::say("Absent.")}}});
    launch_with(model, {{"language", "fr"}});
    std::string said = text_of(turn("conv_fr", "please step-limit"));
    EXPECT_NE(said.find("Je me suis arrêté ici : cette réponse a atteint sa limite de 100 étapes."), std::string::npos)
        << said;

    auto chunks = turn("conv_fr_missing", "please missing");
    auto failed = of_type(chunks, "tool-output-error");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["errorText"], "Introuvable : nope.md");
    EXPECT_EQ(model.tool_messages().back()["content"], "Error: Not found: nope.md");
}

// A result that carries media (a spoken clip, a picture) reaches the model as its note, in its turn and in the
// turns after, while the page keeps the clip.
TEST_F(AgentLoop, MediaReachesTheModelAsItsNote) {
    ScriptedModel model({{"say hello", {R::call("loud_speaking", {{"text", "Hello there"}}), R::say("Said.")}}});
    launch_with(model);
    auto chunks = turn("conv_spoken", "say hello please");
    auto shown = of_type(chunks, "tool-output-available");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0]["output"]["result"].get<std::string>().find("🔊AUDIO:"), std::string::npos);
    EXPECT_EQ(model.tool_messages().at(0)["content"].get<std::string>().rfind("Said aloud (", 0), 0u);
    turn("conv_spoken", "thanks");
    for (const auto& m : model.bodies().back()["messages"])
        if (m["role"] == "tool") {
            EXPECT_EQ(m["content"].get<std::string>().rfind("Said aloud (", 0), 0u) << m;
            EXPECT_EQ(m["content"].get<std::string>().find("AUDIO"), std::string::npos);
        }
}

// What a model sends is bounded before it is kept or drawn: a long argument reaches the tool whole but the row
// shows its start, and one answer's calls share one bound on their arguments.
TEST_F(AgentLoop, LongArgumentsAreBounded) {
    std::string big(100 * 1024, 'x'), huge(4608 * 1024, 'y');
    ScriptedReply two_huge{"", {{"write_file", json{{"path", "h1.txt"}, {"content", huge}}.dump()},
                                {"write_file", json{{"path", "h2.txt"}, {"content", huge}}.dump()}}, "", {}};
    ScriptedModel model({{"big", {R::call("write_file", {{"path", "big.txt"}, {"content", big}}), R::say("Written.")}},
                         {"huge", {two_huge, R::say("Done.")}}});
    launch_with(model, {{"filesystem_mode", "full"}});
    auto chunks = turn("conv_big", "big one");
    EXPECT_EQ(read_file(workspace() / "big.txt"), big);
    json input = of_type(chunks, "tool-input-available").back()["input"];
    EXPECT_LT(input["content"].get<std::string>().size(), 17u * 1024) << "the row shows the start";
    EXPECT_EQ(input["content"].get<std::string>().rfind(std::string(1000, 'x'), 0), 0u);
    for (const auto& p : answer_parts("conv_big"))
        if (p["type"] == "dynamic-tool") {
            EXPECT_LT(p["input"].dump().size(), 17u * 1024);
        }

    auto got = outcomes(turn("conv_huge", "huge ones"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("ok: Created h1.txt", 0), 0u) << got[0].substr(0, 200);
    EXPECT_EQ(got[1], "error: The arguments are too long");
    EXPECT_FALSE(fs::exists(workspace() / "h2.txt"));
}

TEST_F(AgentLoop, ApprovalsAndFormsWaitForThePage) {
    ScriptedModel model({
        {"run-it", {R::call("execute_terminal", {{"command", "echo approved-run > ran.txt; echo hi"}}), R::say("Ran it.")}},
        {"deny-it", {R::call("execute_terminal", {{"command", "echo denied-run > denied.txt"}}), R::say("Fine.")}},
        {"write-it", {R::call("write_file", {{"path", "notes/new.txt"}, {"content", "hello\n"}}), R::say("Wrote.")}},
        {"ask-me",
         {R::call("ask_user_input", {{"questions", {{{"question", "Colour?"}, {"type", "single_select"}, {"options", {"Red", "Blue"}}}}}}),
          R::say("Blue it is.")}},
        {"plan-it",
         {R::call("plan", {{"title", "Ship"}, {"steps", {{{"description", "Build"}, {"status", "in_progress"}}, {{"description", "Deploy"}}}}}),
          R::call("plan", {{"title", "Ship"}, {"steps", {{{"description", "Build"}, {"status", "done"}}, {{"description", "Deploy"}, {"status", "done"}}}}}),
          R::say("Shipped.")}},
    });
    // approvals as a fresh profile has them: terminal_require_approval absent asks, restricted mode asks for writes
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "scripted"}});
    Page page(port);

    // approved: the command runs in the workspace, its output comes back
    auto approved = std::async(std::launch::async, [&] { return turn("conv_ap", "run-it"); });
    json req = page.next("terminal_approval_request");
    EXPECT_EQ(req["command"], "echo approved-run > ran.txt; echo hi");
    EXPECT_EQ(req["sequence_id"], "conv_ap");
    // the row awaits approval while the page decides, and the stored answer holds it too
    json waiting = waitFor([&]() -> json {
        for (const auto& p : answer_parts("conv_ap"))
            if (p.value("input", json::object()).value("pendingApprovalId", "") == req["approval_id"]) return p;
        return nullptr;
    });
    EXPECT_EQ(waiting["state"], "input-available");
    // a plan's decision does not answer a command's approval: it is told as expired and the command still waits
    page.send({{"type", "plan_approve"}, {"approval_id", req["approval_id"]}});
    json expired = page.next("plan_approval_result");
    EXPECT_EQ(expired["approval_id"], req["approval_id"]);
    EXPECT_EQ(expired["success"], false);
    page.send({{"type", "terminal_approve"}, {"approval_id", req["approval_id"]}});
    EXPECT_EQ(page.next("terminal_approval_result")["approved"], true);
    auto chunks = approved.get();
    EXPECT_EQ(outcomes(chunks), std::vector<std::string>{"ok: hi"});
    EXPECT_EQ(read_file(workspace() / "ran.txt"), "approved-run\n");
    // once decided, the row awaits no approval: on the page while it runs, and in the stored answer
    auto inputs = of_type(chunks, "tool-input-available");
    ASSERT_FALSE(inputs.empty());
    EXPECT_FALSE(inputs.back()["input"].contains("pendingApprovalId")) << inputs.back().dump();
    for (const auto& p : answer_parts("conv_ap"))
        if (p["type"] == "dynamic-tool") {
            EXPECT_FALSE(p["input"].contains("pendingApprovalId")) << p.dump();
        }

    // denied: nothing runs, the model is told
    auto denied = std::async(std::launch::async, [&] { return turn("conv_de", "deny-it"); });
    req = page.next("terminal_approval_request");
    page.send({{"type", "terminal_reject"}, {"approval_id", req["approval_id"]}});
    EXPECT_EQ(page.next("terminal_approval_result")["approved"], false);
    chunks = denied.get();
    EXPECT_EQ(outcomes(chunks), std::vector<std::string>{"error: denied by the user"});
    EXPECT_FALSE(of_type(chunks, "tool-input-available").back()["input"].contains("pendingApprovalId"));
    EXPECT_FALSE(fs::exists(workspace() / "denied.txt"));
    EXPECT_EQ(model.tool_messages().at(0)["content"], "Error: denied by the user");

    // a write in restricted mode asks with its change, then makes the folder and the file
    auto wrote = std::async(std::launch::async, [&] { return turn("conv_wr", "write-it"); });
    req = page.next("terminal_approval_request");
    EXPECT_NE(req["command"].get<std::string>().find("Write notes/new.txt"), std::string::npos) << req.dump();
    page.send({{"type", "terminal_approve"}, {"approval_id", req["approval_id"]}});
    auto wrote_outcome = outcomes(wrote.get());
    ASSERT_EQ(wrote_outcome.size(), 1u);
    EXPECT_NE(wrote_outcome[0].find("+hello"), std::string::npos) << wrote_outcome[0];
    EXPECT_EQ(read_file(workspace() / "notes" / "new.txt"), "hello\n");

    // a question: the form's answer, sent by the call's id, reaches the model
    auto asked = std::async(std::launch::async, [&] { return turn("conv_q", "ask-me"); });
    std::string call_id = waitFor([&]() -> json {
        for (const auto& p : answer_parts("conv_q"))
            if (p["type"] == "dynamic-tool" && p["toolName"] == "ask_user_input" && p["state"] == "input-available")
                return p["toolCallId"];
        return nullptr;
    });
    page.send({{"type", "user_input_submit"}, {"request_id", call_id}, {"answer", "User's answers:\n- Colour?: Blue"}});
    EXPECT_EQ(text_of(asked.get()), "Blue it is.");
    EXPECT_EQ(model.tool_messages().at(0)["content"], "User's answers:\n- Colour?: Blue");
    // the page's copy of the answer, sent once the turn ended, is kept hidden and not answered again
    size_t asked_before = model.bodies().size();
    auto echo = turn("conv_q", "User's answers:\n- Colour?: Blue");
    EXPECT_TRUE(outcomes(echo).empty() && text_of(echo).empty() && of_type(echo, "error").empty());
    EXPECT_EQ(model.bodies().size(), asked_before);
    json kept = stored("conv_q");
    ASSERT_EQ(kept.size(), 3u) << kept.dump();
    EXPECT_EQ(kept[2]["metadata"]["source"], "hidden");

    // a plan: the first one waits for approval, its update does not
    auto planned = std::async(std::launch::async, [&] { return turn("conv_p", "plan-it"); });
    req = page.next("plan_approval_request");
    EXPECT_EQ(req["plan"], "Plan: Ship\n◉ 1. [in_progress] Build\n○ 2. [pending] Deploy");
    EXPECT_EQ(req["conversation_id"], "conv_p");
    page.send({{"type", "plan_approve"}, {"approval_id", req["approval_id"]}});
    EXPECT_EQ(page.next("plan_approval_result")["success"], true);
    chunks = planned.get();
    auto plans = outcomes(chunks);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[1], "ok: Plan: Ship\n✓ 1. [done] Build\n✓ 2. [done] Deploy");
    EXPECT_EQ(text_of(chunks), "Shipped.");
}

TEST_F(AgentLoop, StopEndsARunningCommandAndEverythingItStarted) {
    // the command leaves a grandchild in a session of its own; both carry a mark the test looks for
    std::string mark = "wyk-agent-stop-" + std::to_string(getpid());
    ScriptedModel model({{"long", {R::call("execute_terminal", {{"command", "setsid sh -c 'sleep 300; true' " + mark + "_a & sh -c 'sleep 300; true' " + mark + "_b"}}),
                                   R::say("never")}}});
    launch_with(model);
    auto running = [&] {
        std::string out;
        // "[w]yk..." does not match the shell that runs pgrep, whose command line holds the pattern
        FILE* p = popen(("pgrep -f '[w]" + mark.substr(1) + "'").c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return !out.empty();
    };
    auto answer = std::async(std::launch::async, [&] { return turn("conv_stop", "long run"); });
    waitFor([&]() -> json { return running() ? json(true) : json(nullptr); });
    ASSERT_EQ(call(port, http::verb::post, "/chat/cancel", R"({"sequence_id":"conv_stop"})").status, 200u);
    auto chunks = answer.get();
    EXPECT_EQ(outcomes(chunks), std::vector<std::string>{"error: Stopped by the user"});
    waitFor([&]() -> json { return running() ? json(nullptr) : json(true); });
    // the model was not asked again
    EXPECT_EQ(model.bodies().size(), 1u);

    // deleting the conversation stops its running command the same way
    answer = std::async(std::launch::async, [&] { return turn("conv_gone", "long run"); });
    waitFor([&]() -> json { return running() ? json(true) : json(nullptr); });
    ASSERT_EQ(call(port, http::verb::delete_, "/conversations/conv_gone").status, 204u);
    EXPECT_EQ(outcomes(answer.get()), std::vector<std::string>{"error: Stopped by the user"});
    waitFor([&]() -> json { return running() ? json(nullptr) : json(true); });
    EXPECT_EQ(detail("conv_gone").status, 404u) << "nothing brought it back";
}

}  // namespace
