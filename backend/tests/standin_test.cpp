// The real executable: hostile requests over the wire, settings and /ws, recap streams, start-up failures.
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>

#include <boost/asio/connect.hpp>

#include "harness.h"

namespace {

using namespace wyk::backend::harness;
using namespace std::chrono_literals;

// One request written as raw bytes; the status line and body of the answer, status 0 when the connection
// closed without one. `closed` tells whether the server closed the connection after answering.
struct RawAnswer {
    unsigned status = 0;
    std::string body;
    bool closed = false;
};

// The bytes go out exactly as given, so requests that an HTTP library would not build can be sent
// too. Errors from the write are ignored on purpose: the server may answer and close before it has
// taken a large request, and that answer still has to be read.
RawAnswer raw_call(uint16_t port, const std::string& bytes) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    boost::system::error_code ec;
    net::write(sock, net::buffer(bytes), ec);
    // Only the sending side is shut. The server learns that no more bytes will come, while the
    // answer can still arrive on the other half.
    sock.shutdown(tcp::socket::shutdown_send, ec);
    // A read that never ends fails the case instead of hanging the test.
    struct timeval tv {
        10, 0
    };
    setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[65536];
    for (;;) {
        size_t n = sock.read_some(net::buffer(buf), ec);
        if (ec || n == 0) break;
        got.append(buf, n);
    }
    RawAnswer a;
    a.closed = ec == net::error::eof;
    // "HTTP/1.1 " is nine characters long, so the three digits from position 9 are the status:
    // "HTTP/1.1 401 ..." gives 401. Anything that does not begin this way leaves the status at 0,
    // which matches no expected status.
    if (got.rfind("HTTP/1.1 ", 0) == 0) a.status = static_cast<unsigned>(std::stoul(got.substr(9, 3)));
    size_t end = got.find("\r\n\r\n");
    // The body is whatever follows the first blank line, taken as it came; a chunked answer would
    // keep its chunk sizes.
    if (end != std::string::npos) a.body = got.substr(end + 4);
    return a;
}

// A request as text; `Host` and `Content-Length` are added unless the headers carry their own.
std::string raw_request(uint16_t port, const std::string& method, const std::string& target,
                        std::vector<std::pair<std::string, std::string>> headers, const std::string& body = "") {
    // Header names are compared with their exact case, so a caller who wants to replace the
    // default must write "Host" and "Content-Length" just so. The headers are a list and not a map
    // because some cases send the same name twice, in a chosen order.
    bool has_host = false, has_length = false, chunked = false;
    for (auto& [k, v] : headers) {
        has_host |= k == "Host";
        has_length |= k == "Content-Length";
        chunked |= k == "Transfer-Encoding";
    }
    std::string out = method + " " + target + " HTTP/1.1\r\n";
    if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    // A chunked body frames itself, so no length is added to it; otherwise the request would carry
    // two framings and test something else than the case means to.
    if (!has_length && !chunked && !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Connection: close makes the server end the connection after its answer, which is what ends
    // the read loop in raw_call.
    return out + "Connection: close\r\n\r\n" + body;
}

// The full set of headers for a WebSocket handshake, so that a request refused with them is
// refused for its token and not for a malformed upgrade.
const std::map<std::string, std::string> kUpgrade = {{"Connection", "Upgrade"},
                                                     {"Upgrade", "websocket"},
                                                     {"Sec-WebSocket-Version", "13"},
                                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};

// Gives each test its own folder and its own server process. The order of the fields matters: dir
// is taken from temp and backend is built on dir, and since destruction runs backwards, the
// process object goes before the folder it works in.
class StandIn : public ::testing::Test {
protected:
    TempDir temp{"wyk-standin"};
    fs::path dir = temp.path;
    StandInProcess backend{dir};
    uint16_t port = 0;

    // Runs after a failed ASSERT as well, so a test that stops early does not leave its server
    // running.
    void TearDown() override { backend.stop(); }
    // Lies two levels down so that its parent, app, also belongs to this test; the start-up test
    // looks for a second copy of the error there.
    fs::path data() const { return dir / "app" / "data"; }

    // Extra variables are handed on to the process. Without the token, its variable is passed as
    // an empty string unless the caller already set one, since try_emplace never replaces an
    // entry. The port is known only once the launch has succeeded, so requests must be built after
    // this call.
    void launch(std::map<std::string, std::string> extra = {}, bool with_token = true) {
        if (!with_token) extra.try_emplace("WYK_BACKEND_TOKEN", "");
        ASSERT_TRUE(backend.launch(data(), extra));
        port = backend.port;
    }
};

TEST_F(StandIn, HostileRequestsAreRefusedOverTheWire) {
    launch();
    // The foreign host row carries the right token, so its 400 can only come from the host check.
    // The preflight has no token, as a browser sends none with it, and is refused for its origin
    // with 403 instead of 401.
    struct Case {
        const char* name;
        http::verb method;
        std::map<std::string, std::string> headers;
        unsigned status;
    } cases[] = {
        {"no token", http::verb::get, {}, 401},
        {"wrong token", http::verb::get, {{"X-WYK-Token", std::string(64, 'f')}}, 401},
        {"foreign host", http::verb::get, {{"X-WYK-Token", kToken}, {"Host", "attacker.example"}}, 400},
        {"cross-site preflight",
         http::verb::options,
         {{"Origin", "https://attacker.example"}, {"Access-Control-Request-Method", "GET"}},
         403},
    };
    for (auto& c : cases) {
        HttpAnswer a = http_call(port, c.method, "/settings", c.headers);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_FALSE(json::parse(a.body).value("detail", "").empty()) << c.name;
        // Not even a refusal may name an allowed origin, or a browser would let the foreign page
        // read the answer.
        EXPECT_EQ(a.headers.count("Access-Control-Allow-Origin"), 0u) << c.name;
    }
    // A socket without the right token is refused by an ordinary HTTP answer before any upgrade,
    // which is why a status and a JSON body can be checked here.
    for (const std::string& target :
         std::vector<std::string>{"/ws", "/ws?token=" + std::string(64, 'f'), "/ws/recap/mic?recap_id=r1"}) {
        HttpAnswer a = http_call(port, http::verb::get, target, kUpgrade);
        EXPECT_EQ(a.status, 401u) << target;
        EXPECT_FALSE(json::parse(a.body).value("detail", "").empty()) << target;
    }
    // The other half of the rule: with the right token the same server opens the socket, and it
    // takes the token for /settings either in the header or in the query. Without this, a server
    // that refused everything would pass.
    net::io_context ioc;
    Ws ws(ioc);
    EXPECT_TRUE(ws_open(ws, port, "/ws?token=" + kToken));
    EXPECT_EQ(http_call(port, http::verb::get, "/settings", auth()).status, 200u);
    EXPECT_EQ(http_call(port, http::verb::get, "/settings?token=" + kToken).status, 200u);
}

// The cases of the hostile-request campaign, over real sockets: each is answered with its status and a JSON
// `detail` (no crash, no silent close), and the process keeps serving afterwards.
TEST_F(StandIn, HostileRequestTable) {
    launch();
    const std::string tok = kToken;
    // Builds nested empty arrays: deep(2) is "[[]]". The JSON is well formed, so depth is the only
    // thing unusual about it.
    auto deep = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string deep_messages = R"({"id":"c1","messages":)" + deep(100000) + "}";
    http_call(port, http::verb::post, "/api/test/orvik/session", auth(), R"({"email":"ada@example.com"})");
    fs::create_directories(dir / "ws" / "site");
    // This folder has to exist, so that the 403 for it comes from its place outside the workspace
    // and not from a missing path.
    fs::create_directories(dir / "elsewhere");
    // Set before the table runs: the git row is judged against this workspace, and the check after
    // the loop expects this same value once the 10 MB one has been refused.
    http_call(port, http::verb::patch, "/settings", auth(), json{{"workspace_dir", (dir / "ws").string()}}.dump());
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
    // Two files whose content does not match their .png name: a drawing in the workspace for the
    // thumbnail row and a web page in the documents folder for the preview row.
    write_file(dir / "ws" / "drawing.png", svg);
    write_file(data() / "documents" / "page.png", "<!DOCTYPE html><html><script>alert(1)</script></html>");
    // The rows that use this differ only in the header's name. dump() escapes a line break inside
    // that name, so the body stays valid JSON and the refusal is about the name itself.
    auto tool_server = [](const std::string& header) {
        return json{{"name", "t"}, {"type", "streamable_http"}, {"url", "http://127.0.0.1:9/mcp"}, {"headers", {{header, "v"}}}}
            .dump();
    };

    // Each case holds its whole request as bytes, so rows that break HTTP itself sit beside rows
    // that only send bad values.
    struct Case {
        std::string name;
        std::string bytes;
        unsigned status;
    };
    using H = std::vector<std::pair<std::string, std::string>>;
    // The repeated-header rows put the wrong value first for the token and the host, and last for
    // the origin, so a server that simply took the first or the last copy would fail at least one
    // of them. The request line holds 1 << 20, or 1,048,576, letters, and the long folder name 10
    // << 20, or 10,485,760.
    std::vector<Case> cases = {
        {"settings nested 100k deep", raw_request(port, "PATCH", "/settings", {{"X-WYK-Token", tok}}, deep(100000)),
         422},
        {"conversation messages nested 100k deep",
         raw_request(port, "POST", "/conversations", {{"X-WYK-Token", tok}}, deep_messages), 422},
        {"token twice, wrong then right",
         raw_request(port, "GET", "/health", H{{"X-WYK-Token", std::string(64, 'f')}, {"X-WYK-Token", tok}}), 400},
        {"host twice, foreign then right",
         raw_request(port, "GET", "/health",
                     H{{"Host", "evil.example"}, {"Host", "127.0.0.1:" + std::to_string(port)}, {"X-WYK-Token", tok}}),
         400},
        {"origin twice",
         raw_request(port, "GET", "/health",
                     H{{"X-WYK-Token", tok}, {"Origin", "wykapp://localhost"}, {"Origin", "https://evil.example"}}),
         400},
        {"1 MB request line", "GET /health?" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431},
        {"bad chunking",
         raw_request(port, "POST", "/api/scripts/kill", H{{"X-WYK-Token", tok}, {"Transfer-Encoding", "chunked"}},
                     "zz\r\n{}\r\n0\r\n\r\n"),
         400},
        {"two content lengths",
         raw_request(port, "POST", "/api/scripts/kill",
                     H{{"X-WYK-Token", tok}, {"Content-Length", "2"}, {"Content-Length", "3"}}, "{}"),
         400},
        {"unknown settings key", raw_request(port, "PATCH", "/settings", {{"X-WYK-Token", tok}}, R"({"evil":1})"), 422},
        {"10 MB workspace folder",
         raw_request(port, "PATCH", "/settings", {{"X-WYK-Token", tok}},
                     json{{"workspace_dir", std::string(10 << 20, 'a')}}.dump()),
         422},
        {"sign-in start without the token",
         raw_request(port, "GET", "/api/orvik/authorize", {{"Accept", "application/json"}}), 401},
        {"code exchange without the token",
         raw_request(port, "GET", "/api/orvik/callback?format=json&state=s&code=c", {}), 401},
        {"git outside the allowed folders",
         raw_request(port, "GET", "/api/git/status?path=" + (dir / "elsewhere").string(), {{"X-WYK-Token", tok}}), 403},
        {"profile with one bad field",
         raw_request(port, "PATCH", "/api/orvik/profile", {{"X-WYK-Token", tok}},
                     R"({"first_name":"Ada","last_name":7})"),
         422},
        {"model address with a query",
         raw_request(port, "PUT", "/api-keys", {{"X-WYK-Token", tok}}, R"({"openai_base_url":"https://e.example/v1?x="})"),
         422},
        {"model address with a fragment",
         raw_request(port, "PUT", "/api-keys", {{"X-WYK-Token", tok}}, R"({"openai_base_url":"https://e.example/v1#"})"),
         422},
        {"model address with a user part",
         raw_request(port, "PUT", "/api-keys", {{"X-WYK-Token", tok}},
                     R"({"openai_base_url":"https://api.example@e.example/v1"})"),
         422},
        {"tool-server header name with a line break",
         raw_request(port, "POST", "/mcp/servers", {{"X-WYK-Token", tok}}, tool_server("X-A\r\nHost: e.example")), 422},
        {"tool-server Host header", raw_request(port, "POST", "/mcp/servers", {{"X-WYK-Token", tok}}, tool_server("Host")),
         422},
        {"tool-server Content-Length header",
         raw_request(port, "POST", "/mcp/servers", {{"X-WYK-Token", tok}}, tool_server("content-length")), 422},
        {"thumbnail of an SVG named .png",
         raw_request(port, "GET", "/api/documents/thumbnail?path=" + (dir / "ws" / "drawing.png").string(),
                     {{"X-WYK-Token", tok}}),
         415},
        {"preview of a page named .png",
         raw_request(port, "GET", "/api/documents/preview/page.png", {{"X-WYK-Token", tok}}), 415},
    };
    // Rows run one after another against the same process, so whatever state a row leaves is met
    // by those after it.
    for (const auto& c : cases) {
        RawAnswer a = raw_call(port, c.bytes);
        EXPECT_EQ(a.status, c.status) << c.name;
        json body = json::parse(a.body, nullptr, false);
        EXPECT_TRUE(body.is_object() && body.value("detail", "") != "") << c.name << ": " << a.body.substr(0, 200);
        // Stops at the first row after which the server no longer answers. If the loop went on,
        // all later rows would fail too and hide which request did it.
        ASSERT_EQ(http_call(port, http::verb::get, "/health", auth()).status, 200u) << "after " << c.name;
    }
    // a body refused for its size is told in the language its header asks for
    RawAnswer big = raw_call(port, raw_request(port, "POST", "/conversations",
                                               {{"X-WYK-Token", tok}, {"Accept-Language", "fr"}, {"Content-Length", "100000000"}},
                                               "{}"));
    // The request announces 100,000,000 bytes but sends only two, so the 413 has to come from the
    // declared length and not from counting what arrived.
    EXPECT_EQ(big.status, 413u);
    EXPECT_EQ(json::parse(big.body, nullptr, false).value("detail", ""), "Corps de la requête trop volumineux") << big.body;
    // From here on the test checks that refused requests changed nothing: no unknown key was
    // stored, and the workspace is still the one set before the table.
    json settings = json::parse(http_call(port, http::verb::get, "/settings", auth()).body);
    EXPECT_FALSE(settings.contains("evil"));
    EXPECT_EQ(settings["workspace_dir"], (dir / "ws").string());
    // The refused profile patch held a valid first name beside a number for the last name. The
    // first name is still null, so such a patch is applied whole or not at all.
    EXPECT_TRUE(
        json::parse(http_call(port, http::verb::get, "/api/orvik/profile", auth()).body)["first_name"].is_null());
    EXPECT_EQ(http_call(port, http::verb::get, "/conversations", auth()).body, R"({"conversations":[]})");
    EXPECT_TRUE(json::parse(http_call(port, http::verb::get, "/mcp/servers", auth()).body)["servers"].empty());
    // An SVG under another name is still served as SVG, in an opaque origin.
    write_file(data() / "documents" / "drawing.png", svg);
    // The type is told from the content and not from the name. A sandbox policy with no allowances
    // also keeps the script inside the drawing from running when it is opened as a page.
    HttpAnswer drawing = http_call(port, http::verb::get, "/api/documents/preview/drawing.png", auth());
    EXPECT_EQ(drawing.headers["Content-Type"], "image/svg+xml");
    EXPECT_EQ(drawing.headers["Content-Security-Policy"], "sandbox");
}

// CPU time (clock ticks) the process has used so far.
long cpu_ticks(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The second field of this file is the command's name in parentheses, and it may itself hold
    // spaces or parentheses. Cutting after the last ')' and the space behind it makes the first
    // word read here field 3, which is why the loop counts from 3.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        // Field 14 is the time spent in user code and field 15 the time spent in the kernel. Both
        // are needed, since a loop of failing accepts would spend much of its time in the kernel.
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Opens connections and sends nothing on them. The kernel completes a connect while its queue has
// room, even if the server has not accepted yet, so this can open more than the server can hold.
// The sockets stay open as long as the returned vector does, and ioc must outlive them.
std::vector<std::unique_ptr<tcp::socket>> open_idle(net::io_context& ioc, uint16_t port, size_t n) {
    std::vector<std::unique_ptr<tcp::socket>> out;
    for (size_t i = 0; i < n; ++i) {
        auto s = std::make_unique<tcp::socket>(ioc);
        s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        out.push_back(std::move(s));
    }
    return out;
}

// Out of descriptors, the listener waits before accepting again instead of retrying in a busy loop; once
// connections close it serves again.
TEST_F(StandIn, AcceptBacksOffWhenDescriptorsRunOut) {
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    // Copying the old limits keeps the hard limit as it was; once that is lowered, an ordinary
    // process could not raise it again.
    rlimit low = old;
    low.rlim_cur = 48;
    // A child process inherits the limits in force when it starts. The test lowers its own soft
    // limit only around the launch and then restores it, because it needs 80 sockets for itself.
    setrlimit(RLIMIT_NOFILE, &low);
    launch();
    setrlimit(RLIMIT_NOFILE, &old);
    net::io_context ioc;
    auto idle = open_idle(ioc, port, 80);  // more than the process can hold
    std::this_thread::sleep_for(300ms);
    // Measured only after a pause, so the work of starting up and of accepting the first
    // connections is not counted.
    long before = cpu_ticks(backend.pid);
    std::this_thread::sleep_for(1s);
    long used = cpu_ticks(backend.pid) - before;
    // A busy loop would use nearly the whole second, which is _SC_CLK_TCK ticks. The bound is a
    // quarter of that: at 100 ticks a second, fewer than 25.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks spent in one second while out of descriptors";
    // Destroying the sockets closes them, which lets the server free their descriptors.
    idle.clear();
    auto end = std::chrono::steady_clock::now() + 10s;
    unsigned status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < end) {
        // The server may still be waiting out its pause or clearing closed connections, so a
        // failed attempt only means "not yet" until the ten seconds are over.
        try {
            status = http_call(port, http::verb::get, "/health", auth()).status;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_EQ(status, 200u);
    EXPECT_NE(read_file(backend.err).find("cannot accept connections"), std::string::npos);
}

// One client holds at most the configured number of connections; the next is refused with a JSON answer.
TEST_F(StandIn, ConnectionsPerClientAreCapped) {
    launch({{"WYK_MAX_CLIENT_CONNECTIONS", "4"}});
    // This request asks for the connection to be closed after the answer, so a probe gives its
    // slot back. The one below has no such header, and HTTP/1.1 then keeps the connection open,
    // which is what fills the slots.
    const std::string health = raw_request(port, "GET", "/health", {{"X-WYK-Token", kToken}});
    const std::string kept =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-WYK-Token: " + kToken + "\r\n\r\n";
    // Four connections the server has answered on and keeps open (one refused while the start-up probe's
    // connection was still counted is opened again).
    net::io_context ioc;
    std::vector<std::unique_ptr<beast::tcp_stream>> held;
    for (auto end = std::chrono::steady_clock::now() + 10s;
         held.size() < 4 && std::chrono::steady_clock::now() < end;) {
        auto s = std::make_unique<beast::tcp_stream>(ioc);
        s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        net::write(s->socket(), net::buffer(kept));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        s->expires_after(5s);
        http::read(*s, buf, res);
        // Only a connection answered with 200 counts as held. A refused one is destroyed at the
        // end of its pass and so frees what it took before the next try.
        if (res.result_int() == 200)
            held.push_back(std::move(s));
        else
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(held.size(), 4u);
    // All four slots are held at this point, so this fifth connection has to be turned away, and
    // with an answer instead of a bare close.
    RawAnswer refused = raw_call(port, health);
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(json::parse(refused.body, nullptr, false).value("detail", ""), "Too many connections from this client");
    held.pop_back();  // a slot frees once the server has seen the close
    unsigned status = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; status != 200 && std::chrono::steady_clock::now() < end;) {
        status = raw_call(port, health).status;
        if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200u);
}

// The campaign's case: connections that send nothing, more than one client may hold, do not lock the page
// out. Its connections that showed the token stay, and its new ones (a preflight has no token) are served.
TEST_F(StandIn, SilentConnectionsDoNotLockThePageOut) {
    launch({{"WYK_REQUEST_HEAD_TIMEOUT_MS", "60000"}});  // the silent ones stay until pushed out
    const std::string kept =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-WYK-Token: " + kToken + "\r\n\r\n";
    net::io_context ioc;
    beast::tcp_stream page(ioc);
    page.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    page.expires_after(10s);
    // Sends another request on the same connection each time. If the server had closed it, the
    // write or the read would throw and fail the test, so a later 200 shows that this very
    // connection survived.
    auto ask = [&] {
        net::write(page.socket(), net::buffer(kept));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(page, buf, res);
        return res.result_int();
    };
    // The token has to be shown before the silent connections arrive, because that is what sets
    // this connection apart from them.
    ASSERT_EQ(ask(), 200u);

    auto silent = open_idle(ioc, port, 260);
    std::this_thread::sleep_for(300ms);  // all accepted
    const std::map<std::string, std::string> page_headers = {{"X-WYK-Token", kToken}, {"Origin", kOurOrigin}};
    // Each call opens a new connection while the silent ones are there: one with the token, one
    // that also names the page's origin, and a preflight with neither token nor session. Repeating
    // the round shows that room is found again and not just once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http_call(port, http::verb::get, "/health", auth()).status, 200u);
        EXPECT_EQ(http_call(port, http::verb::get, "/settings", page_headers).status, 200u);
        EXPECT_EQ(http_call(port, http::verb::options, "/settings",
                            {{"Origin", kOurOrigin}, {"Access-Control-Request-Method", "PATCH"}})
                      .status,
                  204u);
    }
    Ws ws(ioc);
    EXPECT_TRUE(ws_open(ws, port, "/ws?token=" + kToken));
    // The connection opened before the crowd is still the same one and still answers.
    EXPECT_EQ(ask(), 200u);
}

// Writes the bytes and keeps its side open; what came back once the server closed the connection, or nothing
// when it was still open after ten seconds.
std::optional<std::string> answer_until_closed(uint16_t port, const std::string& bytes) {
    // Unlike raw_call this never shuts its sending side, so the server cannot take an end of input
    // as its reason to close. An empty string means it closed without answering, while nullopt
    // means it did not close at all; callers must keep the two apart.
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    net::write(sock, net::buffer(bytes));
    std::string got;
    char buf[4096];
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        // Waits at most 100 ms at a time, so the deadline is checked again even when nothing
        // arrives.
        pollfd p{sock.native_handle(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(sock.native_handle(), buf, sizeof buf, 0);
        if (n <= 0) return got;  // closed (or reset)
        got.append(buf, static_cast<size_t>(n));
    }
    return std::nullopt;
}

// A connection that has not shown the token is closed when a request head is late; one that has waits.
TEST_F(StandIn, LateRequestHeadsCloseTheConnection) {
    // The limit is 300 ms, far below the ten seconds answer_until_closed waits, so a connection
    // still open by then was not closed for being late.
    launch({{"WYK_REQUEST_HEAD_TIMEOUT_MS", "300"}});
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // The last row sends a complete request without asking for a close: it gets its 401, and the
    // connection then ends because no second head follows.
    struct Case {
        const char* name;
        std::string bytes;
        const char* answer;  // the start of what comes back before the close
    } cases[] = {
        {"nothing", "", ""},
        {"part of a head", "GET /health HTTP/1.1\r\n" + host + "X-WYK-", ""},
        {"a request without the token, then nothing", "GET /settings HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 401"},
    };
    for (const auto& c : cases) {
        auto got = answer_until_closed(port, c.bytes);
        ASSERT_TRUE(got.has_value()) << c.name << ": still open";
        // Compares only as many characters as the expected start has, so the rows with an empty
        // answer check just that the connection was closed.
        EXPECT_EQ(got->substr(0, std::strlen(c.answer)), c.answer) << c.name;
    }

    net::io_context ioc;
    beast::tcp_stream page(ioc);
    page.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    page.expires_after(10s);
    const std::string kept = "GET /health HTTP/1.1\r\n" + host + "X-WYK-Token: " + kToken + "\r\n\r\n";
    // The second pass is the real check. The first request shows the token, then a full second
    // goes by, more than three times the 300 ms limit, and the same connection must still take a
    // request.
    for (int i = 0; i < 2; ++i) {
        net::write(page.socket(), net::buffer(kept));
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(page, buf, res);
        EXPECT_EQ(res.result_int(), 200u) << "request " << i;
        std::this_thread::sleep_for(1s);  // past the head timeout
    }
}

// Slow git runs go to worker threads: /health answers while every one of them is still running.
TEST_F(StandIn, SlowGitDoesNotBlockTheServer) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "ws");
    std::ofstream(dir / "bin" / "git") << "#!/bin/sh\nsleep 2\n";
    fs::permissions(dir / "bin" / "git", fs::perms::owner_all);
    // The folder goes in front of the existing PATH: the server finds this git first, while sh and
    // sleep are still found in the rest.
    launch({{"PATH", (dir / "bin").string() + ":" + std::string(std::getenv("PATH"))}});
    // The folder has to be the workspace, or the status request would be refused with 403 before
    // git was ever started.
    http_call(port, http::verb::patch, "/settings", auth(), json{{"workspace_dir", (dir / "ws").string()}}.dump());
    // Counted from eight threads at once, hence atomic.
    std::atomic<int> finished{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 8; ++i)
        slow.emplace_back([&] {
            raw_call(port, raw_request(port, "GET", "/api/git/status?path=" + (dir / "ws").string(),
                                       {{"X-WYK-Token", kToken}}));
            ++finished;
        });
    std::this_thread::sleep_for(300ms);  // all eight are in
    EXPECT_EQ(http_call(port, http::verb::get, "/health", auth()).status, 200u);
    // Read after /health has answered. Had that answer waited for a git run, at least one of the
    // threads would probably be done by now; 300 ms is well inside the two seconds each run takes.
    EXPECT_EQ(finished.load(), 0) << "/health waited for git";
    // The threads use local variables by reference, so they must all end before the test returns.
    for (auto& t : slow) t.join();
    EXPECT_EQ(finished.load(), 8);
}

TEST_F(StandIn, SettingsPatchIsMergedAndAnnouncedOnTheEventSocket) {
    launch();
    net::io_context ioc;
    Ws ws(ioc);
    ASSERT_TRUE(ws_open(ws, port, "/ws?token=" + kToken));
    ws.next_layer().expires_after(5s);
    // The pong proves that the server is already serving this socket, so the announcement of the
    // patch below cannot be missed for having come too early.
    ws.write(net::buffer(std::string(R"({"type":"ping"})")));
    beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"type":"pong"})");

    HttpAnswer first = http_call(port, http::verb::patch, "/settings", auth(), R"({"theme":"light"})");
    ASSERT_EQ(first.status, 200u) << first.body;
    // A read adds to the buffer instead of replacing it. Without this, the announcement would
    // follow the pong's text and not parse.
    buf.clear();
    ws.read(buf);
    EXPECT_EQ(json::parse(beast::buffers_to_string(buf.data()))["type"], "settings_updated");

    // Sends only the language. The theme from the first patch must still be there, both in this
    // answer and in a fresh GET.
    HttpAnswer second = http_call(port, http::verb::patch, "/settings", auth(), R"({"language":"fr"})");
    json merged = json::parse(second.body);
    EXPECT_EQ(merged["theme"], "light");
    EXPECT_EQ(merged["language"], "fr");
    EXPECT_EQ(json::parse(http_call(port, http::verb::get, "/settings", auth()).body), merged);
    EXPECT_EQ(http_call(port, http::verb::patch, "/settings", auth(), R"({"theme":7})").status, 422u);
    ws.close(websocket::close_code::normal);
}

TEST_F(StandIn, RecapStreamsArriveByteForByte) {
    launch();
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const char* channel : {"mic", "system"}) {
        net::io_context ioc;
        Ws ws(ioc);
        ASSERT_TRUE(
            ws_open(ws, port, std::string("/ws/recap/") + channel + "?recap_id=rec-42&language=fr&token=" + kToken));
        ws.binary(true);
        std::string sent;
        // Sizes are in samples of two bytes, with a single sample among them to try a very short
        // message. Together they make 3,841 samples, so each channel's file should hold 7,682
        // bytes.
        for (size_t samples : {480u, 2880u, 1u, 480u}) {
            std::string msg(samples * 2, '\0');
            for (auto& c : msg) c = static_cast<char>(rng());
            ws.write(net::buffer(msg));
            // Pings travel between the messages as control frames. None of them may end up in the
            // recorded file.
            ws.ping({});
            sent += msg;
        }
        // Returns once the closing handshake is done. The file is read straight after, so the
        // server must have written all the audio by then.
        ws.close(websocket::close_code::none);
        auto file = data() / "recap-streams" / "rec-42" / (std::string(channel) + ".raw");
        EXPECT_EQ(read_file(file), sent) << channel;
        // a meeting's audio is as private as its transcript
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << channel;
        // The folder needs the execute bit for its owner to be entered, hence owner_all here,
        // where the file has only read and write.
        EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
}

TEST_F(StandIn, RunningStatusAndStopScriptsAnswerTheTray) {
    launch();
    // Puts one running script into the status through a test route, so the counts below are exact:
    // one script before the kill, one killed, and an empty list after it.
    http_call(port, http::verb::post, "/api/test/running", auth(),
              R"({"id":"s","title":"build","kind":"script","phase":"run"})");
    json status = json::parse(http_call(port, http::verb::get, "/api/status/running", auth()).body);
    EXPECT_EQ(status["counts"]["scripts"], 1);
    HttpAnswer killed = http_call(port, http::verb::post, "/api/scripts/kill", auth(), "{}");
    EXPECT_EQ(killed.status, 200u);
    EXPECT_EQ(json::parse(killed.body)["killed"], 1);
    status = json::parse(http_call(port, http::verb::get, "/api/status/running", auth()).body);
    EXPECT_TRUE(status["running"].empty());

    backend.stop();  // SIGTERM ends it cleanly
    // WIFEXITED is false for a process that a signal ended, so this holds only if the server
    // handles SIGTERM and returns 0 by itself. TearDown calls stop again later, which therefore
    // has to bear a second call.
    EXPECT_TRUE(WIFEXITED(backend.status) && WEXITSTATUS(backend.status) == 0);
}

TEST_F(StandIn, DevelopmentModeServesTheWebFolderBesideTheApi) {
    fs::create_directories(dir / "web");
    std::ofstream(dir / "web" / "index.html") << "<!doctype html><title>wyk</title>";
    uint16_t web_port = free_port();
    launch({{"WYK_STATIC_DIR", (dir / "web").string()}, {"WYK_STATIC_PORT", std::to_string(web_port)}}, false);
    EXPECT_NE(read_file(backend.err).find("without the token check"), std::string::npos);
    // No file has this path; the page's own router handles such addresses, so the server answers
    // with index.html and status 200 instead of a 404.
    HttpAnswer page = http_call(web_port, http::verb::get, "/chat/abc");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body, "<!doctype html><title>wyk</title>");
    // The page and the API are on different ports and so on different origins. The browser asks
    // before a PATCH, and the answer must name the page's origin exactly.
    std::string origin = "http://127.0.0.1:" + std::to_string(web_port);
    HttpAnswer pre = http_call(port, http::verb::options, "/settings",
                               {{"Origin", origin}, {"Access-Control-Request-Method", "PATCH"}});
    EXPECT_EQ(pre.status, 204u);
    EXPECT_EQ(pre.headers["Access-Control-Allow-Origin"], origin);
    EXPECT_EQ(http_call(port, http::verb::get, "/conversations").body, R"({"conversations":[]})");
}

TEST_F(StandIn, CannotStartWritesTheReasonAndExitsNonZero) {
    // Port taken by another listener.
    net::io_context ioc;
    // Port 0 lets the system choose a free port, and the listener keeps it for the rest of the
    // test, so the first start is bound to find it taken.
    tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    // Uses start and wait_exit instead of launch, because launch expects a server that comes up
    // while this one has to end by itself.
    backend.start({{"BACKEND_PORT", std::to_string(taken.local_endpoint().port())},
                   {"WYK_DATA_PATH", data().string()},
                   {"WYK_BACKEND_TOKEN", kToken}});
    ASSERT_TRUE(backend.wait_exit(10s));
    EXPECT_TRUE(WIFEXITED(backend.status) && WEXITSTATUS(backend.status) != 0);
    std::string reason = read_file(data() / "startup_error.txt");
    EXPECT_NE(reason.find("Address already in use"), std::string::npos) << reason;
    EXPECT_EQ(read_file(dir / "app" / "startup_error.txt"), reason);  // where the shell reads it
    EXPECT_NE(read_file(backend.err).find("could not start"), std::string::npos);

    // Data folder that cannot be created (its parent is a file).
    std::ofstream(dir / "file") << "x";
    // A folder cannot be made below a plain file. With no data folder to write a reason into, only
    // the error output is checked this time.
    backend.start({{"BACKEND_PORT", std::to_string(free_port())},
                   {"WYK_DATA_PATH", (dir / "file" / "data").string()},
                   {"WYK_BACKEND_TOKEN", kToken}});
    ASSERT_TRUE(backend.wait_exit(10s));
    EXPECT_TRUE(WIFEXITED(backend.status) && WEXITSTATUS(backend.status) != 0);
    EXPECT_NE(read_file(backend.err).find("data folder"), std::string::npos);

    // A later successful start removes the stale reason.
    launch();
    // The first failure left its reason in this same data folder and in the one above it. Both
    // copies must go, or the shell would go on reading a failure that is over.
    EXPECT_FALSE(fs::exists(data() / "startup_error.txt"));
    EXPECT_FALSE(fs::exists(dir / "app" / "startup_error.txt"));
}

}  // namespace
