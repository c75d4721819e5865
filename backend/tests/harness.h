#pragma once
// What the stand-in's tests share: temporary folders, the App in this process (called directly or served on a
// free port), HTTP and WebSocket clients, a model endpoint of the test's own, and the built stand-in as a child
// process.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/server.h"
#include "core/ws.h"

namespace wyk::backend::harness {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Ws = websocket::stream<beast::tcp_stream>;

// Polls a condition every 20 ms until it holds or the limit passes; the condition's last answer.
template <class F>
bool eventually(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The token every harness server is started with.
extern const std::string kToken;
// The page origin the stand-in accepts sockets from.
extern const std::string kOurOrigin;

// A fresh folder under the temporary directory (its real path), removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "wyk-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// Sets an environment variable for the object's lifetime, then puts back what was there (or unsets it).
class ScopedEnv {
public:
    ScopedEnv(std::string key, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string key_;
    std::optional<std::string> saved_;
};

std::string read_file(const fs::path& p);
// Writes the file, creating its folders.
void write_file(const fs::path& p, const std::string& text);
// A one-page PDF whose text is "Hello zebra".
std::string minimal_pdf();
// Percent-encodes all but letters, digits and "-_.".
std::string url_encode(const std::string& s);
// A loopback port free at the time of asking.
uint16_t free_port();
// The first header of that name (exact case), or "".
std::string header_of(const Response& r, const std::string& name);
// The token as the header the stand-in checks.
std::map<std::string, std::string> auth();
// The path with the token in its query.
std::string with_token_query(const std::string& target);

// ---- Over the network ----------------------------------------------------------------------------------------

struct HttpAnswer {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // The body as JSON (discarded when it is not), with "_status" added; a body that is not an object comes
    // back as {"_body": ...}.
    json with_status() const;
};

// One request to 127.0.0.1:port, with the Host header of that port (unless given) and a JSON content type when
// there is a body (unless given). The token is sent only when the headers carry it (see auth()).
HttpAnswer http_call(uint16_t port, http::verb method, const std::string& target,
                     std::map<std::string, std::string> headers = {}, const std::string& body = "");

// Opens a socket with that Origin (none when empty); answers whether the upgrade was accepted.
bool ws_open(Ws& ws, uint16_t port, const std::string& target, const std::string& origin = "");
// The status of a bare upgrade request with that Origin (101 when accepted).
unsigned upgrade_status(uint16_t port, const std::string& target, const std::string& origin);

// ---- The App in this process ---------------------------------------------------------------------------------

// The configuration the harness starts an App with: loopback, port 18741, that token and data folder.
Config test_config(const fs::path& data, std::string token = kToken, bool hooks = true);

// A row of a table of requests: a JSON body (null: none) and the status the answer must have.
struct RequestCase {
    const char* method;
    std::string target;
    json body;
    unsigned status;
};

// The App on a fresh data folder with all routes, reached through App::handle, with HOME at an empty folder
// of the test's own, dir / "home", so nothing of the real home (its default workspace) reaches the test. The
// token is kToken and the test hooks are on; a fixture changes the configuration in configure().
class InProcess : public ::testing::Test {
protected:
    InProcess();
    void SetUp() override;
    void TearDown() override;
    virtual void configure(Config&) {}

    // A fresh App on the same data folder (what a restart finds).
    void start();
    fs::path data() const { return dir / "data"; }

    // One request; a body gets the JSON content type unless the headers name one.
    Response call(const std::string& method, const std::string& target, const std::string& body = "",
                  std::map<std::string, std::string> headers = {}, bool with_token = true);
    // One row of a request table.
    Response call(const RequestCase& c) { return call(c.method, c.target, c.body.is_null() ? "" : c.body.dump()); }
    // A request as a page without the token sends it (a frame, a link).
    Response call_without_token(const std::string& method, const std::string& target, const std::string& body = "") {
        return call(method, target, body, {}, false);
    }
    // A JSON request expecting that status; the answer's JSON (null for an empty body).
    json send(const std::string& method, const std::string& target, const json& body = nullptr,
              unsigned want = 200);
    json get(const std::string& target, unsigned want = 200) { return send("GET", target, nullptr, want); }

    // The browser part of a sign-in (start, consent approved): the {state, code} of the deep link.
    std::pair<std::string, std::string> approve(const std::string& email);
    // Signed in as that account.
    void sign_in(const std::string& email = "ada@example.com");

private:
    TempDir temp_;

protected:
    fs::path dir;  // the test's folder; the data folder is data()
    ScopedEnv home_env{"HOME", (dir / "home").string()};  // after dir, which it names
    std::unique_ptr<App> app;
};

// The same App behind the real listener on a free port, for sockets and streamed answers.
class Served : public InProcess {
protected:
    // Listens for real: the system picks the port, so tests can run side by side.
    void configure(Config& c) override { c.port = 0; }
    void SetUp() override;
    void TearDown() override;

    // A request over the network with the token; the answer's JSON with "_status".
    json over_http(http::verb method, const std::string& target, const std::string& body = "",
                   std::map<std::string, std::string> headers = {});
    bool open(Ws& ws, const std::string& target, const std::string& origin = kOurOrigin) {
        return ws_open(ws, port, target, origin);
    }

    net::io_context ioc{2};
    std::unique_ptr<Server> server;
    std::vector<std::thread> threads;
    uint16_t port = 0;
};

// A /ws client in process that keeps every text the hub sends it.
struct Recorder : WsConnection {
    void send_text(std::string message) override;
    void close() override {}
    // Everything so far, in order.
    std::vector<std::string> texts();
    // The messages that came since the last take, in order.
    std::vector<json> take();

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    size_t taken_ = 0;
};

// ---- A model endpoint of the test's own ---------------------------------------------------------------------

// A small OpenAI-compatible chat-completions server on a free port: each request is answered by `reply`.
class ModelServer {
public:
    using Request = http::request<http::string_body>;
    using Reply = std::function<void(const Request&, tcp::socket&)>;
    explicit ModelServer(Reply reply);
    ~ModelServer();
    // Streams the pieces as content deltas, then "[DONE]".
    static Reply streaming(std::vector<std::string> pieces);

    std::string base() const;  // ends in /v1
    std::vector<Request> requests();
    std::vector<json> bodies();

    // An event-stream answer by hand: the head (chunked), pieces, the end.
    static void head(tcp::socket& s, unsigned status = 200, const std::string& type = "text/event-stream");
    static bool piece(tcp::socket& s, const std::string& text);
    static void end(tcp::socket& s);
    static std::string delta(const char* key, const std::string& text);

private:
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    Reply reply_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Request> requests_;
};

// ---- Speech ---------------------------------------------------------------------------------------------------

// The sentence the speech tests speak.
extern const std::string kSpokenSentence;
// The sentence spoken by espeak-ng at that sample rate, with 0.3 s of silence before and `silence_after`
// seconds after, as raw 16-bit mono PCM (its work files under dir).
std::string spoken_pcm(const fs::path& dir, int rate = 48000, double silence_after = 1.5);
// How many of the sentence's words the text holds.
size_t words_heard(const std::string& text);

// ---- Child processes -----------------------------------------------------------------------------------------

// A program (found on PATH) with the given variables on top of this environment, input from /dev/null and its
// output in the named files (left as they are when empty). Stopped with the object.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    void start(std::vector<std::string> argv, const std::map<std::string, std::string>& vars = {},
               const fs::path& out = {}, const fs::path& err = {});
    // Waits for the exit (true) or gives up after the limit.
    bool wait_exit(std::chrono::milliseconds limit);
    // Asks it to stop, killing it after 5 s; answers whether it had stopped cleanly (exit status 0).
    bool stop();

    pid_t pid = -1;
    int status = -1;
};

// The built stand-in, its output in files of `dir`.
class StandInProcess : public ChildProcess {
public:
    explicit StandInProcess(fs::path dir);

    // Starts the stand-in with these variables on top of the test's own, and HOME at dir / "home" unless
    // they name one.
    void start(const std::map<std::string, std::string>& vars);
    // Starts on a free loopback port with kToken, the test hooks and that data folder (`extra` on top), and
    // waits for /health.
    ::testing::AssertionResult launch(const fs::path& data, const std::map<std::string, std::string>& extra = {});

    fs::path dir, out, err;
    uint16_t port = 0;
};

}  // namespace wyk::backend::harness
