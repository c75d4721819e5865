// The chat of the real executable: scripted answers streamed and kept, one turn per idempotency key,
// approvals over /ws, and forwarding to an OpenAI-compatible server of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint16_t free_port() {
    net::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};

HttpAnswer call(uint16_t port, http::verb method, const std::string& target, const std::string& body = "",
                std::map<std::string, std::string> headers = {}) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.expires_after(30s);
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set("X-WYK-Token", kToken);
    for (auto& [k, v] : headers) req.set(k, v);
    if (!body.empty()) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
    }
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    return {parser.get().result_int(), parser.get().body()};
}

// The chunks of a UI message stream, "[DONE]" as {"type":"[DONE]"}.
std::vector<json> chunks_of(const std::string& sse) {
    std::vector<json> out;
    std::istringstream in(sse);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("data: ", 0) != 0) continue;
        std::string data = line.substr(6);
        out.push_back(data == "[DONE]" ? json{{"type", "[DONE]"}} : json::parse(data));
    }
    return out;
}

std::string joined(const std::vector<json>& chunks, const std::string& type) {
    std::string out;
    for (const auto& c : chunks)
        if (c["type"] == type) out += c["delta"].get<std::string>();
    return out;
}

bool has_type(const std::vector<json>& chunks, const std::string& type) {
    return std::any_of(chunks.begin(), chunks.end(), [&](const json& c) { return c["type"] == type; });
}

// A small OpenAI-compatible chat-completions server: each request is handled by `reply`.
class ModelServer {
public:
    using Reply = std::function<void(const http::request<http::string_body>&, tcp::socket&)>;
    explicit ModelServer(Reply reply) : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket s(ioc_);
                beast::error_code ec;
                acceptor_.accept(s, ec);
                if (ec || stop_) return;
                beast::flat_buffer buf;
                http::request<http::string_body> req;
                http::read(s, buf, req, ec);
                if (ec) continue;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(req);
                }
                reply_(req, s);
            }
        });
    }
    ~ModelServer() {
        stop_ = true;
        try {
            net::io_context ioc;
            tcp::socket s(ioc);
            s.connect(acceptor_.local_endpoint());
        } catch (...) {
        }
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1"; }
    std::vector<http::request<http::string_body>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Writes an event-stream answer's head (chunked by hand).
    static void head(tcp::socket& s, unsigned status = 200, const std::string& type = "text/event-stream") {
        std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        net::write(s, net::buffer(h));
    }
    static bool piece(tcp::socket& s, const std::string& text) {
        std::ostringstream c;
        c << std::hex << text.size() << "\r\n" << text << "\r\n";
        beast::error_code ec;
        net::write(s, net::buffer(c.str()), ec);
        return !ec;
    }
    static void end(tcp::socket& s) {
        beast::error_code ec;
        net::write(s, net::buffer(std::string("0\r\n\r\n")), ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
    }
    static std::string delta(const char* key, const std::string& text) {
        return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{key, text}}}}}}}.dump() + "\n\n";
    }

private:
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    Reply reply_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<http::request<http::string_body>> requests_;
};

class Chat : public ::testing::Test {
protected:
    fs::path dir;
    uint16_t port = 0;
    pid_t pid = -1;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("wyk-chat-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "data");
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stand-in did not stop cleanly";
        }
        fs::remove_all(dir);
    }

    void launch(std::map<std::string, std::string> extra = {}) {
        port = free_port();
        std::map<std::string, std::string> vars = {{"BACKEND_PORT", std::to_string(port)},
                                                   {"BACKEND_HOST", "127.0.0.1"},
                                                   {"WYK_DATA_PATH", (dir / "data").string()},
                                                   {"WYK_TEST_HOOKS", "1"},
                                                   {"WYK_BACKEND_TOKEN", kToken},
                                                   {"WYK_MODEL_BASE_URL", ""},
                                                   {"WYK_MODEL_API_KEY", ""},
                                                   {"WYK_MODEL_NAME", ""}};
        for (auto& [k, v] : extra) vars[k] = v;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (!vars.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
        }
        for (auto& [k, v] : vars) env.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char exe[] = WYK_BACKEND_EXE;
        char* argv[] = {exe, nullptr};
        ASSERT_EQ(posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            try {
                if (call(port, http::verb::get, "/health").status == 200) return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "stand-in did not start: " << read_file(dir / "err.txt");
    }

    void script(const json& s) { ASSERT_EQ(call(port, http::verb::post, "/api/test/chat/script", s.dump()).status, 200u); }

    HttpAnswer ask(const std::string& conversation, const std::string& text, const std::string& key = "",
                   std::optional<std::string> after = std::nullopt) {
        json body = {{"conversation_id", conversation},
                     {"messages", {{{"role", "user"}, {"content", text}}}},
                     {"files", json::array()},
                     {"model", "m"},
                     {"image_string", json::array()},
                     {"user_timezone", "UTC"}};
        if (after) body["after_message_id"] = *after;
        std::map<std::string, std::string> headers;
        if (!key.empty()) headers["Idempotency-Key"] = key;
        return call(port, http::verb::post, "/chat/agent/completions/org1", body.dump(), headers);
    }

    json stored(const std::string& conversation) {
        HttpAnswer a = call(port, http::verb::get, "/conversations/" + conversation);
        EXPECT_EQ(a.status, 200u) << a.body;
        return json::parse(a.body)["messages"];
    }
};

using Ws = websocket::stream<beast::tcp_stream>;

TEST_F(Chat, ScriptedAnswerStreamsInTheEngineFormAndIsKept) {
    launch();
    script({{"steps",
             {{{"reasoning", "thinking it over"}, {"chunk", 4}},
              {{"text", "Hello there, ünïcode"}, {"chunk", 3}},
              {{"tool", "read_file"}, {"input", {{"path", "/tmp/x"}}}, {"output", {{"result", "contents"}}}},
              {{"chunk", {{"type", "data-canvas"}, {"data", {{"is_open", true}, {"title", "C"}}}}}}}}});
    HttpAnswer a = ask("conv_1", "hi", "msg_u1");
    ASSERT_EQ(a.status, 200u) << a.body;
    auto chunks = chunks_of(a.body);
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
    EXPECT_EQ(messages[1]["id"], chunks.front()["messageId"]);
    json parts = messages[1]["parts"];
    ASSERT_EQ(parts.size(), 4u) << parts.dump();
    EXPECT_EQ(parts[0]["type"], "reasoning");
    EXPECT_EQ(parts[1]["text"], "Hello there, ünïcode");
    EXPECT_EQ(parts[2]["type"], "dynamic-tool");
    EXPECT_EQ(parts[2]["state"], "output-available");
    EXPECT_EQ(parts[2]["output"]["result"], "contents");
    EXPECT_EQ(parts[3]["type"], "data-canvas");

    // an edit names the message it follows: what came after it is replaced
    script({{"steps", {{{"text", "second"}}}}});
    ask("conv_1", "again", "msg_u2");
    script({{"steps", {{{"text", "edited answer"}}}}});
    ask("conv_1", "edited", "msg_u3", chunks.front()["messageId"].get<std::string>());
    messages = stored("conv_1");
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2]["parts"][0]["text"], "edited");
    EXPECT_EQ(messages[3]["parts"][0]["text"], "edited answer");
}

TEST_F(Chat, ScriptedHttpErrorAndNoModelNotice) {
    launch();
    script({{"http_status", 500}, {"body", "Upstream exploded"}});
    HttpAnswer failed = ask("conv_e", "hi");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, "Upstream exploded");

    HttpAnswer plain = ask("conv_e", "hi");
    auto chunks = chunks_of(plain.body);
    EXPECT_NE(joined(chunks, "text-delta").find("Settings → Keys"), std::string::npos);
    EXPECT_EQ(stored("conv_e").size(), 2u);
}

TEST_F(Chat, ARepeatedRequestWithTheSameKeyRunsTheTurnOnce) {
    launch();
    script({{"steps", {{{"wait_ms", 300}}, {{"text", "only once"}}}}});
    auto first = std::async(std::launch::async, [&] { return ask("conv_i", "hi", "msg_same"); });
    std::this_thread::sleep_for(100ms);
    auto second = std::async(std::launch::async, [&] { return ask("conv_i", "hi", "msg_same"); });
    HttpAnswer a = first.get(), b = second.get();
    EXPECT_EQ(joined(chunks_of(a.body), "text-delta"), "only once");
    EXPECT_EQ(a.body, b.body);  // the second is answered from the same turn
    HttpAnswer late = ask("conv_i", "hi", "msg_same");  // after the end: replayed
    EXPECT_EQ(late.body, a.body);
    EXPECT_EQ(json::parse(call(port, http::verb::get, "/api/test/chat/stats").body)["turns_started"], 1);
    EXPECT_EQ(stored("conv_i").size(), 2u);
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
    EXPECT_EQ(call(port, http::verb::post, "/api/status/chat-beat", R"({"conversation_id":"conv_s","phase":"x"})").status, 422u);
    call(port, http::verb::post, "/api/status/chat-end", R"({"conversation_id":"conv_s"})");
    EXPECT_TRUE(json::parse(call(port, http::verb::get, "/api/status/running").body)["running"].empty());

    // a client error is one log line with the error, and never the message text
    call(port, http::verb::post, "/api/client-error", R"({"source":"chat","error":"boom\nline","conversation_id":"c"})");
    std::string err = read_file(dir / "err.txt");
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
    auto answer = std::async(std::launch::async, [&] { return ask("conv_a", "list files"); });
    beast::flat_buffer buf;
    ws.read(buf);
    json request = json::parse(beast::buffers_to_string(buf.data()));
    ASSERT_EQ(request["type"], "terminal_approval_request");
    EXPECT_EQ(request["command"], "ls -la");
    EXPECT_EQ(request["args"]["origin"], "tunnel");
    ws.write(net::buffer(json{{"type", "terminal_approve"}, {"approval_id", request["approval_id"]}}.dump()));
    buf.clear();
    ws.read(buf);
    json result = json::parse(beast::buffers_to_string(buf.data()));
    EXPECT_EQ(result["type"], "terminal_approval_result");
    EXPECT_EQ(result["approval_id"], request["approval_id"]);
    EXPECT_EQ(result["approved"], true);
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
    // the second request carries the conversation so far
    ASSERT_EQ(body["messages"].size(), 3u) << body.dump();
    EXPECT_EQ(body["messages"][0], json({{"role", "user"}, {"content", "first"}}));
    EXPECT_EQ(body["messages"][1], json({{"role", "assistant"}, {"content", "Hello world"}}));
    EXPECT_EQ(body["messages"][2]["content"], "second");
    EXPECT_EQ(read_file(dir / "err.txt").find("sk-test"), std::string::npos);
}

TEST_F(Chat, AModelErrorIsStreamedAsAnError) {
    ModelServer model([](const http::request<http::string_body>&, tcp::socket& s) {
        std::string body = R"({"error":{"message":"Incorrect API key provided"}})";
        std::string res = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        net::write(s, net::buffer(res));
    });
    launch({{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "tiny"}});
    auto chunks = chunks_of(ask("conv_x", "hi").body);
    ASSERT_TRUE(has_type(chunks, "error"));
    for (const auto& c : chunks) {
        if (c["type"] == "error") {
            EXPECT_EQ(c["errorText"], "The model answered 401: Incorrect API key provided");
        }
    }
    EXPECT_FALSE(has_type(chunks, "finish"));
}

TEST_F(Chat, CancelStopsTheUpstreamRequest) {
    std::promise<void> upstream_closed;
    std::atomic<bool> streaming{false};
    ModelServer model([&](const http::request<http::string_body>&, tcp::socket& s) {
        ModelServer::head(s);
        streaming = true;
        for (int i = 0; i < 600; ++i) {  // a minute of slow deltas, unless the reader leaves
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
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(json::parse(call(port, http::verb::post, "/chat/cancel", R"({"sequence_id":"conv_k"})").body)["cancelled"], 1);
    EXPECT_EQ(upstream_closed.get_future().wait_for(10s), std::future_status::ready);
    auto chunks = chunks_of(answer.get().body);
    EXPECT_NE(joined(chunks, "text-delta").find("tick"), std::string::npos);
    // the stopped answer is kept with what had arrived
    json messages = stored("conv_k");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[1]["parts"][0]["text"].get<std::string>().find("tick"), std::string::npos);
}

}  // namespace
