// What the chat keeps of a conversation: the turn stored as it grows, a deleted conversation never brought
// back, history never cut by a send that names no message to replace, and attachments kept as the message's
// metadata (images also sent to the model as image parts).
#include <future>
#include <sstream>
#include <thread>

#include "chat_fixture.h"

namespace {

using namespace wyk::backend::harness;
using namespace std::chrono_literals;

// Rebuilds the answer's text from the raw event stream by joining the text-delta pieces in order.
// Requiring "data: {" rather than "data: " skips the closing "data: [DONE]", which is not a JSON
// object; cutting 6 characters then leaves the brace in place for the parser.
std::string streamed_text(const std::string& sse) {
    std::string out;
    std::istringstream in(sse);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("data: {", 0) != 0) continue;
        json c = json::parse(line.substr(6));
        if (c["type"] == "text-delta") out += c["delta"].get<std::string>();
    }
    return out;
}

// Adds polling to the shared fixture. The tests run a slow send on a second thread and use this to
// see what is stored while that send is still streaming.
class ChatData : public ChatStandIn {
protected:
    // Polls the stored conversation until `ready` holds (at most 10 s).
    json stored_when(const std::string& conversation, const std::function<bool(const json&)>& ready) {
        auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            HttpAnswer a = detail(conversation);
            if (a.status == 200u) {
                json messages = json::parse(a.body)["messages"];
                // At the deadline the messages are returned even though `ready` is false, so a
                // caller that depends on the condition has to check the result again.
                if (ready(messages) || std::chrono::steady_clock::now() > end) return messages;
            } else if (std::chrono::steady_clock::now() > end) {
                // A status other than 200 is retried until the deadline, since the conversation
                // may not exist yet when polling starts. An empty array then stands for never
                // found.
                return json::array();
            }
            std::this_thread::sleep_for(50ms);
        }
    }
};

// Reads the first part's text alone. An index past the end or a part without text gives "", so
// predicates can call it before the answer is there.
std::string text_at(const json& messages, size_t i) {
    return i < messages.size() ? messages[i]["parts"][0].value("text", "") : "";
}

TEST_F(ChatData, TheTurnIsStoredAsTheAnswerGrows) {
    launch();
    const std::string whole = "one two three four five six seven eight nine ten";
    // In these nested braces a list of string-led pairs becomes an object and any other list an
    // array, so the extra pair of braces around the step makes "steps" an array of one. The 150 ms
    // between pieces leaves room for several 50 ms polls.
    script({{"steps", {{{"text", whole}, {"chunk", 4}, {"interval_ms", 150}}}}});
    // The request returns once the stream has ended, so it needs its own thread. Should an
    // assertion leave the test early, the future's destructor waits for that thread, which keeps
    // the captured references valid.
    auto answer = std::async(std::launch::async, [&] { return ask("conv_grow", "count", "msg_grow"); });
    // the user message at once, then a part of the answer while it still streams
    json partial = stored_when("conv_grow", [&](const json& m) {
        // Both text checks are needed: an empty answer or the finished one would say nothing about
        // saving during the stream.
        return m.size() == 2 && !text_at(m, 1).empty() && text_at(m, 1) != whole;
    });
    ASSERT_EQ(partial.size(), 2u) << partial.dump();
    EXPECT_EQ(partial[0]["id"], "msg_grow");
    EXPECT_EQ(text_at(partial, 0), "count");
    // What is stored midway must be a prefix of the final text, with no piece lost or out of
    // order.
    EXPECT_EQ(whole.rfind(text_at(partial, 1), 0), 0u) << text_at(partial, 1);
    EXPECT_EQ(streamed_text(answer.get().body), whole);
    json done = stored("conv_grow");
    ASSERT_EQ(done.size(), 2u);
    // The same id before and after shows that the growing answer is one message updated in place.
    EXPECT_EQ(done[1]["id"], partial[1]["id"]);
    EXPECT_EQ(text_at(done, 1), whole);
}

TEST_F(ChatData, TheAnswerSoFarIsStoredWhileTheModelPauses) {
    launch();
    // quick pieces, then a long pause: the pieces that came last before it are kept without waiting for more
    const std::string first = "alpha beta gamma delta epsilon";
    script({{"steps", {{{"text", first}, {"chunk", 3}, {"interval_ms", 20}}, {{"wait_ms", 4000}}, {{"text", " end"}}}}});
    auto answer = std::async(std::launch::async, [&] { return ask("conv_pause", "go", "msg_pause"); });
    // during the pause the answer is one part; after it, the text that follows is a part of its own
    auto paused = [&](const json& m) { return m.size() == 2 && m[1]["parts"].size() == 1 && text_at(m, 1) == first; };
    json during = stored_when("conv_pause", paused);
    EXPECT_TRUE(paused(during)) << during.dump();
    // The stream is compared as one joined text, while the store below keeps the text before and
    // after the wait as two parts.
    EXPECT_EQ(streamed_text(answer.get().body), first + " end");
    json done = stored("conv_pause");
    ASSERT_EQ(done.size(), 2u);
    ASSERT_EQ(done[1]["parts"].size(), 2u) << done.dump();
    EXPECT_EQ(done[1]["parts"][1]["text"], " end");
}

TEST_F(ChatData, ADeletedConversationStaysDeleted) {
    launch();
    struct Case {
        const char* name;
        bool delete_all;
    };
    for (const Case& c : {Case{"one", false}, Case{"all", true}}) {
        SCOPED_TRACE(c.name);
        std::string id = std::string("conv_del_") + c.name;
        script({{"steps", {{{"text", "a private answer that takes a while"}, {"chunk", 3}, {"interval_ms", 100}}}}});
        auto answer = std::async(std::launch::async, [&] { return ask(id, "private question", "msg_" + id); });
        // Waits for both messages so that the delete hits a running turn. The returned messages
        // are not needed.
        stored_when(id, [](const json& m) { return m.size() == 2; });
        ASSERT_EQ(call(port, http::verb::delete_, c.delete_all ? "/conversations" : "/conversations/" + id).status, 204u);
        // Waiting for the turn to end before looking again matters: a last save made as the turn
        // finishes would bring the conversation back, and an earlier check could miss it.
        answer.get();  // the turn ends (stopped once it sees the conversation gone)
        EXPECT_EQ(detail(id).status, 404u);
        // a send the page had already started for it does not make it again either
        script({{"steps", {{{"text", "late"}}}}});
        // The new key makes this a fresh turn instead of a replay of the first one. Its response
        // is left unchecked; what counts is that nothing is stored.
        ask(id, "late question", "msg_late_" + id);
        EXPECT_EQ(detail(id).status, 404u);
        json list = json::parse(call(port, http::verb::get, "/conversations").body);
        EXPECT_EQ(list.dump().find(id), std::string::npos) << list.dump();
    }
}

TEST_F(ChatData, ASendCutsStoredHistoryOnlyWhenItReplacesAStoredMessage) {
    launch();
    struct Case {
        const char* name;
        // Merged over the request body by `ask`, so a member given here is added to the standard
        // ones or replaces one of them.
        json extra;
        std::vector<std::string> expected;  // the stored user texts afterwards
    };
    const std::vector<Case> cases = {
        {"plain send", json::object(), {"q1", "q2", "new"}},
        {"a member no longer read", {{"after_message_id", nullptr}}, {"q1", "q2", "new"}},
        {"replaces an unknown message", {{"messageId", "msg_not_here"}}, {"q1", "q2", "new"}},
        {"edit of the second question", {{"messageId", "u2"}}, {"q1", "new"}},
        {"edit of the first question", {{"messageId", "u1"}}, {"new"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "conv_hist_" + std::to_string(n++);
        // With no script and no model set, the answer is the notice about the missing model. It is
        // stored like any other answer, so two sends give the four messages asserted below.
        ask(id, "q1", id + "_u1");
        ask(id, "q2", id + "_u2");
        ASSERT_EQ(stored(id).size(), 4u);
        // The table uses short ids because the conversation id is made in the loop. In the fourth
        // case "u2" becomes "conv_hist_3_u2", the key its question was sent with; the unknown id
        // is passed as it is.
        json extra = c.extra;
        if (extra.contains("messageId") && extra["messageId"] != "msg_not_here")
            extra["messageId"] = id + "_" + extra["messageId"].get<std::string>();
        ask(id, "new", id + "_new", extra);
        std::vector<std::string> users;
        for (const auto& m : stored(id))
            if (m["role"] == "user") users.push_back(m["parts"][0]["text"]);
        // Answers are left out of the comparison. Replacing u2 drops q2 and its answer, leaving q1
        // and new; replacing u1 drops all four earlier messages.
        EXPECT_EQ(users, c.expected);
    }
}

TEST_F(ChatData, AttachmentsAreKeptWithTheMessageAndImagesReachTheModel) {
    ModelServer model(ModelServer::streaming({"Seen."}));
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "tiny"}});
    const std::string png = "iVBORw0KGgo=";
    // The second file's name itself contains an arrow, so the name has to be split from the path
    // at the "local path" marker and not at the first arrow.
    const std::string content =
        "what is this?\n\n[Attached files]\n- report.pdf (file_id: file_1)\n- notes → draft.txt → local path: /home/u/notes.txt"
        "\n\n[Attached context]\n## Handbook\nsome passage";
    ask("conv_att", content, "msg_att", {{"image_string", {"data:image/png;base64," + png}}});

    json user = stored("conv_att")[0];
    // Comparing the whole array proves that both attached blocks are gone from the visible text
    // and that no further part was added.
    EXPECT_EQ(user["parts"], json::parse(R"([{"type":"text","text":"what is this?"}])"));
    EXPECT_EQ(user["metadata"]["images"], json::parse(R"([{"data":")" + png + R"(","media_type":"image/png"}])"));
    EXPECT_EQ(user["metadata"]["files"],
              json::parse(R"([{"filename":"report.pdf","file_id":"file_1"},)"
                          R"({"filename":"notes → draft.txt","path":"/home/u/notes.txt"}])"));

    // the model gets the image as an image part, now and with the next question
    ask("conv_att", "and now?", "msg_att2");
    auto bodies = model.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Content may be a plain string or an array of parts. A message without an image gives "",
    // which fails the comparisons below instead of throwing.
    auto image_url = [](const json& message) {
        if (!message["content"].is_array()) return std::string();
        for (const auto& p : message["content"])
            if (p["type"] == "image_url") return p["image_url"]["url"].get<std::string>();
        return std::string();
    };
    const json& first_turn = bodies[0]["messages"].back();
    EXPECT_EQ(image_url(first_turn), "data:image/png;base64," + png);
    // The model still receives the file list that the stored text leaves out.
    EXPECT_NE(first_turn["content"][0]["text"].get<std::string>().find("report.pdf (file_id: file_1)"), std::string::npos);
    // The counter's old value is tested, so the first user message is copied and later ones are
    // merely counted.
    json earlier;
    int user_turns = 0;
    for (const auto& m : bodies[1]["messages"])
        if (m["role"] == "user" && user_turns++ == 0) earlier = m;
    EXPECT_EQ(user_turns, 2) << bodies[1]["messages"].dump();  // the new question once, after the first
    // The second send carried no image, so this one has to come from what was kept with the first
    // message.
    EXPECT_EQ(image_url(earlier), "data:image/png;base64," + png);
    EXPECT_NE(earlier["content"][0]["text"].get<std::string>().find("local path: /home/u/notes.txt"), std::string::npos);

    // a text that only looks like a file list stays the user's text
    ask("conv_att", "see\n\n[Attached files]\nnot a list", "msg_att3");
    // Index 4 is the third question, as two finished turns fill 0 to 3.
    EXPECT_EQ(stored("conv_att")[4]["parts"][0]["text"], "see\n\n[Attached files]\nnot a list");

    int n = 0;
    // A web address, a type that is not an image and characters outside base64 are each refused
    // with 422.
    for (const char* bad : {"http://example.com/a.png", "data:text/plain;base64,aGk=", "data:image/png;base64,<script>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ask("conv_att", "x", "msg_bad_" + std::to_string(n++), {{"image_string", {bad}}}).status, 422u);
    }
    // Three accepted turns make six messages; the refused sends add none.
    EXPECT_EQ(stored("conv_att").size(), 6u);
}

TEST_F(ChatData, BothStopAddressesStopARunningAnswerAndKeepWhatCame) {
    launch();
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud stop address" : "/chat/cancel");
        std::string id = cloud ? "conv_stop_cloud" : "conv_stop";
        script({{"steps", {{{"text", std::string(400, 'x')}, {"chunk", 2}, {"interval_ms", 20}}}}});
        auto answer = std::async(std::launch::async, [&] { return ask(id, "go", "msg_" + id); });
        // Stopping before any text is stored would leave nothing to compare, so the stop waits for
        // the first piece.
        stored_when(id, [](const json& m) { return m.size() == 2 && !text_at(m, 1).empty(); });
        HttpAnswer stop = cloud ? call(port, http::verb::post, "/chat/agent/stop/org1/" + id)
                                : call(port, http::verb::post, "/chat/cancel", json{{"sequence_id", id}}.dump());
        EXPECT_EQ(json::parse(stop.body)["cancelled"], 1) << stop.body;
        std::string streamed = streamed_text(answer.get().body);
        EXPECT_LT(streamed.size(), 400u);
        // The store must hold exactly what the client received, neither a piece less nor one more.
        EXPECT_EQ(text_at(stored(id), 1), streamed);
    }
}

}  // namespace
