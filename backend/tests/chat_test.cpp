// The chat of the real executable: scripted answers streamed and kept, one turn per idempotency key,
// approvals over /ws, and forwarding to an OpenAI-compatible server of the test's own.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "chat_fixture.h"

namespace {

using namespace wyk::backend::harness;
using namespace std::chrono_literals;

// The chunks of a UI message stream, "[DONE]" as {"type":"[DONE]"}.
std::vector<json> chunks_of(const std::string& sse) {
    // Keeps every data event in order, whatever its type, so tests can check the sequence as well
    // as the content. Lines without the "data: " prefix, such as the blank ones between events,
    // are skipped.
    std::vector<json> out;
    std::istringstream in(sse);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("data: ", 0) != 0) continue;
        std::string data = line.substr(6);
        // "[DONE]" is not a JSON object. Wrapping it in one lets callers read "type" on every
        // element without a special case.
        out.push_back(data == "[DONE]" ? json{{"type", "[DONE]"}} : json::parse(data));
    }
    return out;
}

// Joins the deltas of one type, so the comparison does not depend on where the stream was cut into
// pieces. Reasoning and text are kept apart by passing "reasoning-delta" or "text-delta".
std::string joined(const std::vector<json>& chunks, const std::string& type) {
    std::string out;
    for (const auto& c : chunks)
        if (c["type"] == type) out += c["delta"].get<std::string>();
    return out;
}

bool has_type(const std::vector<json>& chunks, const std::string& type) {
    return std::any_of(chunks.begin(), chunks.end(), [&](const json& c) { return c["type"] == type; });
}

using Chat = ChatStandIn;

TEST_F(Chat, ScriptedAnswerStreamsInTheEngineFormAndIsKept) {
    launch();
    // Covers four kinds of step. "chunk" has two uses: a number beside a text sets the size of its
    // pieces, while an object on its own is a chunk to send. The accented letters take two bytes
    // in UTF-8, so a piece cut inside one would not survive JSON parsing.
    script({{"steps",
             {{{"reasoning", "thinking it over"}, {"chunk", 4}},
              {{"text", "Hello there, ünïcode"}, {"chunk", 3}},
              {{"tool", "read_file"}, {"input", {{"path", "/tmp/x"}}}, {"output", {{"result", "contents"}}}},
              {{"chunk", {{"type", "data-canvas"}, {"data", {{"is_open", true}, {"title", "C"}}}}}}}}});
    HttpAnswer a = ask("conv_1", "hi", "msg_u1");
    ASSERT_EQ(a.status, 200u) << a.body;
    auto chunks = chunks_of(a.body);
    // Guards the `size() - 2` below, which would wrap around on a shorter list because the size is
    // unsigned.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front()["type"], "start");
    EXPECT_EQ(chunks[chunks.size() - 2]["type"], "finish");
    EXPECT_EQ(chunks.back()["type"], "[DONE]");
    EXPECT_EQ(joined(chunks, "reasoning-delta"), "thinking it over");
    EXPECT_EQ(joined(chunks, "text-delta"), "Hello there, ünïcode");
    EXPECT_TRUE(has_type(chunks, "tool-input-available"));
    EXPECT_TRUE(has_type(chunks, "tool-output-available"));

    // kept: the user message under its id, the answer under the stream's message id, in chat form
    json messages = stored("conv_1");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["id"], "msg_u1");
    EXPECT_EQ(messages[0]["parts"][0]["text"], "hi");
    // The id announced in the first chunk has to match the stored one, so that the page and the
    // store mean the same message.
    EXPECT_EQ(messages[1]["id"], chunks.front()["messageId"]);
    json parts = messages[1]["parts"];
    // One part for each of the four steps: the tool's input and output chunks end up in a single
    // part.
    ASSERT_EQ(parts.size(), 4u) << parts.dump();
    EXPECT_EQ(parts[0]["type"], "reasoning");
    EXPECT_EQ(parts[1]["text"], "Hello there, ünïcode");
    EXPECT_EQ(parts[2]["type"], "dynamic-tool");
    EXPECT_EQ(parts[2]["state"], "output-available");
    EXPECT_EQ(parts[2]["output"]["result"], "contents");
    EXPECT_EQ(parts[3]["type"], "data-canvas");

    // an edit names the message it replaces: that message and what came after it are replaced
    script({{"steps", {{{"text", "second"}}}}});
    // Leaves four messages, the second pair being the question msg_u2 and its answer.
    ask("conv_1", "again", "msg_u2");
    script({{"steps", {{{"text", "edited answer"}}}}});
    ask("conv_1", "edited", "msg_u3", {{"messageId", "msg_u2"}});
    messages = stored("conv_1");
    // The edit removes two messages and adds two, so the count is four again and the texts below
    // have to show that the replacement took place.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["parts"][0]["text"], "edited");
    EXPECT_EQ(messages[3]["parts"][0]["text"], "edited answer");
}

// A client that sends the request's head and body in separate writes (as web views do) must still get the
// whole stream: the readiness left by the body's arrival is not a close.
TEST_F(Chat, AStreamSurvivesARequestSentInPieces) {
    launch();
    // The fault this looks for depends on timing, so a single pass would prove little; many rounds
    // vary how the two writes fall.
    for (int round = 0; round < 300; ++round) {
        // The 5 ms between pieces keeps the stream open for a while after the body has arrived,
        // which is when a mistaken close would cut it.
        script({{"steps", {{{"text", "Answer in pieces."}, {"chunk", 6}, {"interval_ms", 5}}}}});
        std::string body = json{{"conversation_id", "conv_p" + std::to_string(round)},
                                {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                                {"model", "m"}}
                               .dump();
        // Written by hand because the test needs control over each write. "Connection: close" lets
        // the read loop below end when the server closes, and the length must match the body
        // exactly.
        std::string head = "POST /chat/agent/completions/org1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\nX-WYK-Token: " +
                           std::string(kToken) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        // Without TCP_NODELAY the kernel could hold the small body back until the head is
        // acknowledged, which would take the timing out of the test's hands.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // One round in three pauses between the writes, for 0 to 1200 microseconds: round 1 waits
        // 200, round 4 waits 800 and round 7 waits 0. The others send the body at once.
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
        ASSERT_EQ(::send(fd, body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
        std::string answer;
        char buf[4096];
        // Reads until the server closes or an error occurs. A stream cut short also ends the loop,
        // so the search for "[DONE]" is what tells the two apart.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
        ::close(fd);
        ASSERT_NE(answer.find("data: [DONE]"), std::string::npos) << "round " << round << ":\n" << answer;
        ASSERT_NE(answer.find("\"text-delta\""), std::string::npos) << "round " << round;
    }
}

TEST_F(Chat, ScriptedHttpErrorAndNoModelNotice) {
    launch();
    script({{"http_status", 500}, {"body", "Upstream exploded"}});
    HttpAnswer failed = ask("conv_e", "hi");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, "Upstream exploded");

    // The script served the previous send alone. With the model variables blank, this one gets the
    // built-in notice.
    HttpAnswer plain = ask("conv_e", "hi");
    auto chunks = chunks_of(plain.body);
    EXPECT_NE(joined(chunks, "text-delta").find("[Settings → Keys](/settings/keys/)"), std::string::npos);
    // Two sends but two messages: the one answered with the HTTP error adds nothing to the
    // history.
    EXPECT_EQ(stored("conv_e").size(), 2u);
    // in the interface's language
    ASSERT_EQ(call(port, http::verb::patch, "/settings", R"({"language": "fr"})").status, 200u);
    // Sent after the language change without a restart, so the notice must follow the current
    // setting.
    std::string french = joined(chunks_of(ask("conv_f", "salut").body), "text-delta");
    EXPECT_EQ(french.rfind("Aucun modèle n'est configuré", 0), 0u) << french;
    EXPECT_NE(french.find("[Paramètres → Clés](/settings/keys/)"), std::string::npos);
}

TEST_F(Chat, ARepeatedRequestWithTheSameKeyRunsTheTurnOnce) {
    launch();
    script({{"steps", {{{"wait_ms", 300}}, {{"text", "only once"}}}}});
    auto first = std::async(std::launch::async, [&] { return ask("conv_i", "hi", "msg_same"); });
    // Lets the first request start its turn, then sends the second within the scripted 300 ms
    // wait, while there is no text yet.
    std::this_thread::sleep_for(100ms);
    auto second = std::async(std::launch::async, [&] { return ask("conv_i", "hi", "msg_same"); });
    HttpAnswer a = first.get(), b = second.get();
    EXPECT_EQ(joined(chunks_of(a.body), "text-delta"), "only once");
    // Comparing whole bodies includes the message id, which a second run of the turn would not be
    // expected to repeat.
    EXPECT_EQ(a.body, b.body);  // the second is answered from the same turn
    HttpAnswer late = ask("conv_i", "hi", "msg_same");  // after the end: replayed
    EXPECT_EQ(late.body, a.body);
    // Counts turns and not requests: three sends with one key have started a single turn.
    EXPECT_EQ(json::parse(call(port, http::verb::get, "/api/test/chat/stats").body)["turns_started"], 1);
    EXPECT_EQ(stored("conv_i").size(), 2u);
    // A key belongs to the conversation it was first used in; using it for another is a conflict,
    // not a replay.
    EXPECT_EQ(ask("conv_other", "hi", "msg_same").status, 409u);
}

TEST_F(Chat, CreateKeepsAnExistingConversation) {
    launch();
    std::string create = R"({"id":"conv_c","title":"Named","wyk_activated":false})";
    ASSERT_EQ(call(port, http::verb::post, "/conversations", create).status, 201u);
    script({{"steps", {{{"text", "kept"}}}}});
    ask("conv_c", "hi");
    // the engine's variant, sent again before a later message
    std::string again =
        R"({"id":"conv_c","title":"New conversation","messages":[],"created_at":"2026-01-01T00:00:00Z",)"
        R"("updated_at":"2026-01-01T00:00:00Z","wyk_activated":true})";
    // Creating an existing conversation answers 201 as well. The title and the empty message list
    // sent here must not overwrite what is stored, whereas the activation flag is taken over.
    ASSERT_EQ(call(port, http::verb::post, "/conversations", again).status, 201u);
    json detail = json::parse(call(port, http::verb::get, "/conversations/conv_c").body);
    EXPECT_EQ(detail["title"], "Named");
    EXPECT_EQ(detail["messages"].size(), 2u);
    EXPECT_EQ(detail["wyk_activated"], true);
}

TEST_F(Chat, StatusSideChannelFeedsTheRunningList) {
    launch();
    call(port, http::verb::post, "/api/status/chat-begin", R"({"conversation_id":"conv_s","title":"Hello"})");
    call(port, http::verb::post, "/api/status/chat-beat", R"({"conversation_id":"conv_s","phase":"streaming"})");
    json running = json::parse(call(port, http::verb::get, "/api/status/running").body)["running"];
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["kind"], "chat");
    EXPECT_EQ(running[0]["title"], "Hello");
    EXPECT_EQ(running[0]["phase"], "streaming");
    // An unknown phase is refused with 422.
    EXPECT_EQ(call(port, http::verb::post, "/api/status/chat-beat", R"({"conversation_id":"conv_s","phase":"x"})").status, 422u);
    call(port, http::verb::post, "/api/status/chat-end", R"({"conversation_id":"conv_s"})");
    EXPECT_TRUE(json::parse(call(port, http::verb::get, "/api/status/running").body)["running"].empty());

    // a client error is one log line with the error, and never the message text
    call(port, http::verb::post, "/api/client-error", R"({"source":"chat","error":"boom\nline","conversation_id":"c"})");
    // The "\n" in the raw string is a JSON escape, so the server receives a real line break. It
    // has to be logged as a space to keep the entry on one line.
    std::string err = read_file(backend.err);
    EXPECT_NE(err.find("client error (chat): boom line [conversation c]"), std::string::npos) << err;
}

TEST_F(Chat, TerminalApprovalIsAnsweredOverTheSocket) {
    launch();
    script({{"steps", {{{"terminal_approval", {{"command", "ls -la"}, {"args", {{"origin", "tunnel"}}}}}},
                       {{"text", "done"}}}}});
    net::io_context ioc;
    Ws ws(ioc);
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws?token=" + kToken);
    ws.next_layer().expires_after(20s);
    // The send blocks until the approval is answered, so it runs on its own thread while this one
    // plays the page. The socket is connected first, so the approval request has somewhere to go.
    auto answer = std::async(std::launch::async, [&] { return ask("conv_a", "list files"); });
    beast::flat_buffer buf;
    ws.read(buf);
    json request = json::parse(beast::buffers_to_string(buf.data()));
    ASSERT_EQ(request["type"], "terminal_approval_request");
    EXPECT_EQ(request["command"], "ls -la");
    EXPECT_EQ(request["args"]["origin"], "tunnel");
    // The id is echoed from the request, since it is what ties the answer to the waiting step.
    ws.write(net::buffer(json{{"type", "terminal_approve"}, {"approval_id", request["approval_id"]}}.dump()));
    // A read appends to the buffer, so without clearing it the next message would follow the old
    // one and the text would not parse.
    buf.clear();
    ws.read(buf);
    json result = json::parse(beast::buffers_to_string(buf.data()));
    EXPECT_EQ(result["type"], "terminal_approval_result");
    EXPECT_EQ(result["approval_id"], request["approval_id"]);
    EXPECT_EQ(result["approved"], true);
    // Collected after the approval: waiting for the response any earlier would block this thread
    // before it could answer.
    auto chunks = chunks_of(answer.get().body);
    EXPECT_TRUE(has_type(chunks, "tool-output-available"));
    EXPECT_EQ(joined(chunks, "text-delta"), "done");

    // an answer to an approval nothing waits for is told as expired
    ws.write(net::buffer(std::string(R"({"type":"plan_approve","approval_id":"gone"})")));
    buf.clear();
    ws.read(buf);
    EXPECT_EQ(json::parse(beast::buffers_to_string(buf.data())),
              json({{"type", "plan_approval_result"}, {"approval_id", "gone"}, {"success", false}}));
    ws.close(websocket::close_code::normal);
}

TEST_F(Chat, ForwardsToTheConfiguredModelWithTextAndReasoning) {
    // Sends reasoning and content as separate deltas, with the content in two pieces, so the test
    // sees both the split by kind and the joining in order.
    ModelServer model([](const http::request<http::string_body>& req, tcp::socket& s) {
        ModelServer::head(s);
        ModelServer::piece(s, ModelServer::delta("reasoning_content", "Let me think. "));
        ModelServer::piece(s, ModelServer::delta("content", "Hello"));
        ModelServer::piece(s, ModelServer::delta("content", " world"));
        ModelServer::piece(s, "data: [DONE]\n\n");
        ModelServer::end(s);
    });
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_API_KEY", "sk-test"}, {"WYK_MODEL_NAME", "tiny"}});
    auto chunks = chunks_of(ask("conv_m", "first").body);
    EXPECT_EQ(joined(chunks, "reasoning-delta"), "Let me think. ");
    EXPECT_EQ(joined(chunks, "text-delta"), "Hello world");
    ask("conv_m", "second");

    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target(), "/v1/chat/completions");
    EXPECT_EQ(requests[0][http::field::authorization], "Bearer sk-test");
    json body = json::parse(requests[1].body());
    EXPECT_EQ(body["model"], "tiny");
    EXPECT_EQ(body["stream"], true);
    // the second request carries the instructions and the conversation so far
    ASSERT_EQ(body["messages"].size(), 4u) << body.dump();
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", "first"}}));
    // The exact comparison also shows that the reasoning of the first answer is not sent back to
    // the model.
    EXPECT_EQ(body["messages"][2], json({{"role", "assistant"}, {"content", "Hello world"}}));
    EXPECT_EQ(body["messages"][3]["content"], "second");
    // The key must reach the model's server but never the process's error output.
    EXPECT_EQ(read_file(backend.err).find("sk-test"), std::string::npos);
}

TEST_F(Chat, AModelErrorIsStreamedAsAnError) {
    ModelServer model([](const http::request<http::string_body>&, tcp::socket& s) {
        // A plain JSON error in place of a stream: the forwarder has to take the reason from
        // error.message and put the status in front of it.
        std::string body = R"({"error":{"message":"Incorrect API key provided"}})";
        std::string res = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        net::write(s, net::buffer(res));
    });
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "tiny"}});
    auto chunks = chunks_of(ask("conv_x", "hi").body);
    // Stops here if there is no error chunk, because the loop below would then check nothing and
    // still pass.
    ASSERT_TRUE(has_type(chunks, "error"));
    for (const auto& c : chunks) {
        if (c["type"] == "error") {
            EXPECT_EQ(c["errorText"], "The model answered 401: Incorrect API key provided");
        }
    }
    EXPECT_FALSE(has_type(chunks, "finish"));
}

TEST_F(Chat, CancelStopsTheUpstreamRequest) {
    // Declared before the server so that they outlive it: locals are destroyed in reverse order,
    // and the handler refers to both from the server's side.
    std::promise<void> upstream_closed;
    std::atomic<bool> streaming{false};
    ModelServer model([&](const http::request<http::string_body>&, tcp::socket& s) {
        ModelServer::head(s);
        streaming = true;
        for (int i = 0; i < 600; ++i) {  // a minute of slow deltas, unless the reader leaves
            // A failed write is how the handler learns that the reader has gone. The promise can
            // be set once, which suffices for the single request made here.
            if (!ModelServer::piece(s, ModelServer::delta("content", "tick "))) {
                upstream_closed.set_value();
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "tiny"}});
    auto answer = std::async(std::launch::async, [&] { return ask("conv_k", "go on forever"); });
    while (!streaming) std::this_thread::sleep_for(10ms);
    // Gives time for a few ticks to pass through, so that the stopped answer has text to keep.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(json::parse(call(port, http::verb::post, "/chat/cancel", R"({"sequence_id":"conv_k"})").body)["cancelled"], 1);
    // The handler would go on for about 60 seconds by itself, so a close seen within 10 comes from
    // the cancel and not from the stream running out.
    EXPECT_EQ(upstream_closed.get_future().wait_for(10s), std::future_status::ready);
    auto chunks = chunks_of(answer.get().body);
    EXPECT_NE(joined(chunks, "text-delta").find("tick"), std::string::npos);
    // the stopped answer is kept with what had arrived
    json messages = stored("conv_k");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1]["parts"][0]["text"].get<std::string>().find("tick"), std::string::npos);
}

}  // namespace
