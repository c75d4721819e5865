/*
 * Gives tests two ways to reach the App, by direct calls in this process or over loopback sockets,
 * and runs helper servers and child programs beside it. InProcess builds an App on a temporary
 * folder; Served puts that App behind a listener with its own threads; StandInProcess runs the
 * built program instead and polls it until it answers. kToken ties these together, as
 * configurations are given it and requests carry it. Teardown order matters throughout: threads
 * are joined and children reaped before what they use goes away.
 */
#include "harness.h"
#include "reserved_port.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "routes/routes.h"
#include "services/process.h"

extern char** environ;

namespace wyk::backend::harness {

using namespace std::chrono_literals;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOurOrigin = "wykapp://localhost";

TempDir::TempDir(const std::string& prefix) {
    // The random number keeps folders of tests running side by side apart.
    path = fs::temp_directory_path() / (prefix + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(path);
    // canonical() needs an existing path, so it comes after the creation. It resolves symbolic
    // links, so paths built from this one compare equal to real paths reported elsewhere.
    path = fs::canonical(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    fs::remove_all(path, ec);
}

ScopedEnv::ScopedEnv(std::string key, const std::string& value) : key_(std::move(key)) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset variable leaves saved_ empty, which is different from a variable set to an empty
    // string. Two objects on the same key must end in reverse order, or the wrong value is put
    // back.
    if (const char* v = std::getenv(key_.c_str())) saved_ = v;
    setenv(key_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (saved_) setenv(key_.c_str(), saved_->c_str(), 1);
    else unsetenv(key_.c_str());
}

// Binary mode keeps the bytes as they are, which the raw audio needs. A file that can't be opened
// gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    // A bare file name has an empty parent path, and then there is no folder to create.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds the file front to back, noting the byte offset of each object as it is appended, because
// the cross-reference table must list exact positions. Any change to the text of an object is
// picked up by itself.
std::string minimal_pdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string stream = "BT /F1 12 Tf 20 50 Td (Hello zebra) Tj ET";
    // Object 4 is filled in here because its /Length must equal the stream's byte count, 41 for
    // this text.
    objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at its "N 0 obj" line. The first is 9,
        // the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // The count is 6 for five objects, since the table starts with the free entry for object 0.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter, then a space and a newline. Offset 9 becomes 0000000009.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 held in a signed char would be negative, which
    // isalnum does not accept and the table lookup can't use. An "@" is 0x40, so it gives "%40".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') out += static_cast<char>(c);
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

uint16_t free_port() { return wyk::testing::reserved_port(); }

std::string header_of(const Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "";
}

std::map<std::string, std::string> auth() { return {{"X-WYK-Token", kToken}}; }

// A target that already has a query gets "&", so "/a?b=1" becomes "/a?b=1&token=...", while "/a"
// gets "?".
std::string with_token_query(const std::string& target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + kToken;
}

// ---- Over the network ----------------------------------------------------------------------------------------

json HttpAnswer::with_status() const {
    // With exceptions off, text that is not JSON gives a discarded value, which the next line
    // wraps like an array or a number. The status can then be added in every case, since j is an
    // object by that point.
    json j = json::parse(body, nullptr, false);
    if (!j.is_object()) j = json{{"_body", j}};
    j["_status"] = status;
    return j;
}

// Makes one blocking exchange on a connection of its own. Connection and read failures throw,
// which StandInProcess::launch counts on while the server is still starting; an HTTP error status
// is returned as an ordinary answer.
HttpAnswer http_call(uint16_t port, http::verb method, const std::string& target,
                     std::map<std::string, std::string> headers, const std::string& body) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // A server that never answers fails the case instead of hanging the test.
    stream.expires_after(30s);
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!body.empty()) req.set(http::field::content_type, "application/json");
    // Applied after the defaults, so a caller's Host or Content-Type replaces the one set above.
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Works out Content-Length from the body, so it must follow the assignment of the body.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the parser's limit to 64 MiB for large downloads; a longer body makes the read throw.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    HttpAnswer a;
    a.status = parser.get().result_int();
    // A header that occurs more than once keeps its last value here.
    for (const auto& f : parser.get()) a.headers[std::string(f.name_string())] = std::string(f.value());
    a.body = parser.get().body();
    return a;
}

// A refused TCP connection throws, while a refused upgrade gives false. The Origin decorator has
// to be installed before the handshake, because it edits the request the handshake sends.
bool ws_open(Ws& ws, uint16_t port, const std::string& target, const std::string& origin) {
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    if (!origin.empty())
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    beast::error_code ec;
    ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return !ec;
}

// Writes the upgrade request by hand so that the status of a refusal can be read, which ws_open
// reduces to false.
unsigned upgrade_status(uint16_t port, const std::string& target, const std::string& origin) {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    s.expires_after(30s);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    http::write(s, req);
    beast::flat_buffer buf;
    http::response_parser<http::empty_body> res;
    // Only the header is wanted: after a 101 the connection carries WebSocket frames, not an HTTP
    // body.
    res.skip(true);
    http::read_header(s, buf, res);
    return res.get().result_int();
}

// ---- The App in this process ---------------------------------------------------------------------------------

InProcess::InProcess() : dir(temp_.path) {}

void InProcess::SetUp() {
    fs::create_directories(dir / "home");
    start();
}

void InProcess::TearDown() { app.reset(); }

// Only fills in a configuration and opens nothing. Served replaces the port with 0 in its
// configure().
Config test_config(const fs::path& data, std::string token, bool hooks) {
    Config c;
    c.host = "127.0.0.1";
    c.port = 18741;
    c.token = std::move(token);
    c.data_path = data;
    c.test_hooks = hooks;
    return c;
}

void InProcess::start() {
    // The old App is destroyed before the next one is built, so two are never open on the same
    // data folder.
    app.reset();
    Config c = test_config(data());
    // Runs before the folder is made and the App is built, so a fixture may change any setting,
    // the data path included. It is virtual, which is why this happens from SetUp and not from the
    // constructor.
    configure(c);
    fs::create_directories(c.data_path);
    app = std::make_unique<App>(std::move(c));
    register_all_routes(*app);
}

Response InProcess::call(const std::string& method, const std::string& target, const std::string& body,
                         std::map<std::string, std::string> headers, bool with_token) {
    // try_emplace leaves a header the caller gave untouched. Names are compared by exact case in
    // this map, so overrides must be spelled as they are here.
    headers.try_emplace("Host", "127.0.0.1:" + std::to_string(app->port()));
    if (with_token) headers.try_emplace("X-WYK-Token", kToken);
    if (!body.empty()) headers.try_emplace("Content-Type", "application/json");
    Request r = make_request(method, target, std::move(headers), body);
    return app->handle(r);
}

// A wrong status is recorded as a failure but the test goes on, so callers still get the answer. A
// body that is not JSON comes back as a discarded value.
json InProcess::send(const std::string& method, const std::string& target, const json& body, unsigned want) {
    Response r = call(method, target, body.is_null() ? "" : body.dump());
    EXPECT_EQ(r.status, want) << method << " " << target << " " << (body.is_null() ? "" : body.dump()) << " "
                              << r.body;
    return r.body.empty() ? json() : json::parse(r.body, nullptr, false);
}

// Walks the browser's steps: asks for the authorize address, opens the consent page, then posts
// the approval. The two consent requests go without the token, as they would from a browser page.
std::pair<std::string, std::string> InProcess::approve(const std::string& email) {
    Response start = call("GET", "/api/orvik/authorize", "", {{"Accept", "application/json"}});
    EXPECT_EQ(start.status, 200u) << start.body;
    std::string url = json::parse(start.body, nullptr, false).value("url", "");
    // Takes everything after "state=", six characters, so state has to be the last parameter of
    // the address.
    std::string state = url.substr(url.find("state=") + 6);
    EXPECT_EQ(call("GET", "/api/orvik/consent?state=" + state, "", {}, false).status, 200u);
    Response page = call("POST", "/api/orvik/consent",
                         "state=" + state + "&email=" + url_encode(email) + "&action=approve",
                         {{"Content-Type", "application/x-www-form-urlencoded"}}, false);
    EXPECT_EQ(page.status, 200u) << page.body;
    size_t at = page.body.find("wyk://auth/callback?code=");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no deep link in the consent answer: " << page.body;
        return {state, ""};
    }
    // The prefix is 25 characters long and the code ends at the next "&". With the link at 100 and
    // the "&" at 140, the code is the 15 characters from 125.
    std::string code = page.body.substr(at + 25, page.body.find('&', at) - at - 25);
    return {state, code};
}

// Trades the state and code from approve() for a session. A failed assertion here ends this
// function but not the test that called it.
void InProcess::sign_in(const std::string& email) {
    auto [state, code] = approve(email);
    Response r = call("GET", "/api/orvik/callback?format=json&code=" + code + "&state=" + state);
    ASSERT_EQ(r.status, 200u) << r.body;
}

void Served::SetUp() {
    // The base goes first, because the Server is built on the App it creates.
    InProcess::SetUp();
    server = std::make_unique<Server>(*app, ioc);
    std::string error;
    ASSERT_TRUE(server->listen(error)) << error;
    port = server->port();
    // The configured port was 0, so the App is told the real one; call() also builds its Host
    // header from it.
    app->set_port(port);
    // Started once listening has succeeded. The two threads match the concurrency hint given to
    // ioc.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
}

// The threads are joined before the base destroys the App, since handlers running on them may use
// it. The server is checked because TearDown also runs after a SetUp that failed early.
void Served::TearDown() {
    if (server) server->stop();
    ioc.stop();
    for (auto& t : threads) t.join();
    InProcess::TearDown();
}

json Served::over_http(http::verb method, const std::string& target, const std::string& body,
                       std::map<std::string, std::string> headers) {
    headers.try_emplace("X-WYK-Token", kToken);
    return http_call(port, method, target, std::move(headers), body).with_status();
}

// Locked because messages may arrive on a server thread while the test reads.
void Recorder::send_text(std::string message) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(message));
}

std::vector<std::string> Recorder::texts() {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::vector<json> Recorder::take() {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    // taken_ marks how far earlier calls got, and the texts themselves are kept. After three
    // messages and a take, two more make the next take return two while texts() holds five.
    for (; taken_ < texts_.size(); ++taken_) out.push_back(json::parse(texts_[taken_], nullptr, false));
    return out;
}

// ---- A model endpoint of the test's own ---------------------------------------------------------------------

ModelServer::ModelServer(Reply reply)
    : acceptor_(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), reply_(std::move(reply)) {
    // The acceptor is already listening on a port the system picked, so a client may connect
    // before this thread runs. Connections are served one at a time with one request each, and the
    // socket closes when the loop turns.
    thread_ = std::thread([this] {
        for (;;) {
            tcp::socket s(ioc_);
            beast::error_code ec;
            acceptor_.accept(s, ec);
            if (ec || stop_) return;
            beast::flat_buffer buf;
            Request req;
            http::read(s, buf, req, ec);
            if (ec) continue;
            {
                std::lock_guard lock(mutex_);
                // Recorded before the reply, so a test that has its answer will find the request.
                // The lock ends with this block, leaving requests() usable during a long reply.
                requests_.push_back(req);
            }
            reply_(req, s);
        }
    });
}

ModelServer::~ModelServer() {
    // Set before the connection below, which exists to wake the blocked accept. The thread then
    // sees the flag and returns instead of waiting for a request. The join also waits for a reply
    // still in progress.
    stop_ = true;
    try {
        net::io_context ioc;
        tcp::socket s(ioc);
        s.connect(acceptor_.local_endpoint());
    } catch (...) {
    }
    thread_.join();
}

ModelServer::Reply ModelServer::streaming(std::vector<std::string> pieces) {
    // The lambda owns the pieces and does not consume them, so every request gets the same answer.
    return [pieces = std::move(pieces)](const Request&, tcp::socket& s) {
        head(s);
        for (const auto& p : pieces) piece(s, delta("content", p));
        piece(s, "data: [DONE]\n\n");
        end(s);
    };
}

std::string ModelServer::base() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1";
}

std::vector<ModelServer::Request> ModelServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<json> ModelServer::bodies() {
    std::vector<json> out;
    // requests() returns a copy, so parsing happens without the lock. A body that is not JSON
    // keeps its place as a discarded value, and positions match those of requests().
    for (const auto& r : requests()) out.push_back(json::parse(r.body(), nullptr, false));
    return out;
}

// The length isn't known in advance, so the body is chunked and must be finished with end(). Write
// errors are dropped because a client may hang up, and an exception would escape the server
// thread.
void ModelServer::head(tcp::socket& s, unsigned status, const std::string& type) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
                    "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    beast::error_code ec;
    net::write(s, net::buffer(h), ec);
}

// Sends one chunk, its size in hexadecimal: the 14 bytes of "data: [DONE]" and its blank line are
// announced as "e". The text must not be empty, since a chunk of size 0 ends the body. False means
// the write failed, so a long reply can stop.
bool ModelServer::piece(tcp::socket& s, const std::string& text) {
    std::ostringstream c;
    c << std::hex << text.size() << "\r\n" << text << "\r\n";
    beast::error_code ec;
    net::write(s, net::buffer(c.str()), ec);
    return !ec;
}

void ModelServer::end(tcp::socket& s) {
    beast::error_code ec;
    net::write(s, net::buffer(std::string("0\r\n\r\n")), ec);
    s.shutdown(tcp::socket::shutdown_both, ec);
}

std::string ModelServer::delta(const char* key, const std::string& text) {
    // For key "content" and text "Hi" the event carries
    // {"choices":[{"delta":{"content":"Hi"},"index":0}]}. The blank line ends the event.
    return "data: " + json{{"choices", {{{"index", 0}, {"delta", {{key, text}}}}}}}.dump() + "\n\n";
}

// ---- Speech ---------------------------------------------------------------------------------------------------

// Common words in espeak-ng's Klatt voice, which the recogniser's US model hears firmly.
const std::string kSpokenSentence = "we need to finish the report by friday";

// Synthesises a WAV file, then has sox resample and pad it. The rate and silence are part of the
// raw file's name, so variants can share a folder. At 48000 Hz one second is 96000 bytes.
std::string spoken_pcm(const fs::path& dir, int rate, double silence_after) {
    auto wav = dir / "spoken.wav",
         raw = dir / ("spoken-" + std::to_string(rate) + "-" + std::to_string(silence_after) + ".raw");
    EXPECT_EQ(run_process({"espeak-ng", "-v", "en-us+klatt", "-s", "160", "-w", wav.string(), kSpokenSentence})
                  .exit_code,
              0);
    // -R: the same dither every run, so the recognised words do not vary between runs
    EXPECT_EQ(run_process({"sox", "-R", wav.string(), "-r", std::to_string(rate), "-t", "raw", "-e", "signed", "-b", "16",
                           "-c", "1", raw.string(), "pad", "0.3", std::to_string(silence_after)})
                  .exit_code,
              0);
    return read_file(raw);
}

// Counts sentence words, not words of the text, so a repeated word scores once and the maximum is
// 8. Matching is by whole word and exact case: "we we need" gives 2, and "Friday" gives none.
size_t words_heard(const std::string& text) {
    std::set<std::string> heard;
    std::istringstream in(text);
    for (std::string w; in >> w;) heard.insert(w);
    size_t n = 0;
    std::istringstream want(kSpokenSentence);
    for (std::string w; want >> w;) n += heard.count(w);
    return n;
}

// ---- Child processes -----------------------------------------------------------------------------------------

void ChildProcess::start(std::vector<std::string> argv, const std::map<std::string, std::string>& vars,
                         const fs::path& out, const fs::path& err) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Inherited variables that vars replaces are left out, so the child does not see two
        // entries for one name.
        if (!vars.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
    }
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers refer into the strings of env and argv, so neither may change until the spawn
    // is done. Both lists end with a null pointer, as posix_spawnp requires.
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    status = -1;
    // pid has no defined value after a failed spawn; -1 makes a later stop() do nothing. The
    // assertion comes last so that this state is already set when it returns.
    if (rc != 0) pid = -1;
    ASSERT_EQ(rc, 0) << "could not start " << argv[0];
}

bool ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the number may be given to another process, so it is forgotten and
            // stop() can't signal a stranger.
            pid = -1;
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool ChildProcess::stop() {
    // Also keeps kill() from getting -1, which would signal every process it may reach. With
    // nothing running the answer is true, whatever the earlier exit status was.
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    if (!wait_exit(5s)) {
        kill(pid, SIGKILL);
        // SIGKILL can't be ignored, so this wait may block; it reaps the child so that no zombie
        // is left.
        waitpid(pid, &status, 0);
        pid = -1;
        return false;
    }
    // A child ended by the signal itself has not exited in this sense, so it counts as unclean. It
    // has to handle SIGTERM and return 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

StandInProcess::StandInProcess(fs::path folder) : dir(std::move(folder)) {
    out = dir / "stdout.txt";
    err = dir / "stderr.txt";
}

void StandInProcess::start(const std::map<std::string, std::string>& vars) {
    // a home of its own, as the in-process App has
    std::map<std::string, std::string> all = vars;
    // The insertion succeeds only when the caller gave no HOME, and only then is the folder made.
    if (all.try_emplace("HOME", (dir / "home").string()).second) fs::create_directories(dir / "home");
    ChildProcess::start({WYK_BACKEND_EXE}, all, out, err);
}

::testing::AssertionResult StandInProcess::launch(const fs::path& data,
                                                  const std::map<std::string, std::string>& extra) {
    port = free_port();
    std::map<std::string, std::string> vars = {{"BACKEND_PORT", std::to_string(port)},
                                               {"BACKEND_HOST", "127.0.0.1"},
                                               {"WYK_DATA_PATH", data.string()},
                                               {"WYK_TEST_HOOKS", "1"},
                                               {"WYK_BACKEND_TOKEN", kToken}};
    // Entries of extra win over those above. The polling below still asks `port`, so a different
    // BACKEND_PORT would not be noticed.
    for (const auto& [k, v] : extra) vars[k] = v;
    start(vars);
    // The assertion inside start() returns only from there, so the failure is checked again here.
    if (pid <= 0) return ::testing::AssertionFailure() << "the stand-in could not be started";
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        try {
            // Until the listener is up the connection is refused and http_call throws; that counts
            // as not ready yet, and the loop tries again for up to 10 s.
            if (http_call(port, http::verb::get, "/health", auth()).status == 200)
                return ::testing::AssertionSuccess();
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "the stand-in did not start: " << read_file(err);
}

}  // namespace wyk::backend::harness
