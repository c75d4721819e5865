// The real executable: hostile requests over the wire, settings and /ws, recap streams, start-up failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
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

// The executable with its environment, output captured in files.
struct Backend {
  pid_t pid = -1;
  fs::path dir, out, err;
  int status = -1;

  void start(const std::map<std::string, std::string>& vars) {
    out = dir / "stdout.txt";
    err = dir / "stderr.txt";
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
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char exe[] = WYK_BACKEND_EXE;
    char* argv[] = {exe, nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }

  // Waits for the exit (true) or gives up after the time limit.
  bool wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_exit(5s)) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      pid = -1;
    }
  }
  ~Backend() { stop(); }
};

struct HttpAnswer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

HttpAnswer http_call(uint16_t port, http::verb method, const std::string& target,
                     std::map<std::string, std::string> headers = {}, const std::string& body = "") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) req.set(k, v);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  HttpAnswer a;
  a.status = res.result_int();
  for (auto& f : res) a.headers[std::string(f.name_string())] = std::string(f.value());
  a.body = res.body();
  return a;
}

using Ws = websocket::stream<beast::tcp_stream>;

// Opens a WebSocket; answers whether the upgrade was accepted.
bool ws_open(Ws& ws, uint16_t port, const std::string& target) {
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  beast::error_code ec;
  ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
  return !ec;
}

const std::map<std::string, std::string> kUpgrade = {{"Connection", "Upgrade"},
                                                     {"Upgrade", "websocket"},
                                                     {"Sec-WebSocket-Version", "13"},
                                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};

class StandIn : public ::testing::Test {
 protected:
  fs::path dir;
  uint16_t port = 0;
  Backend backend;

  void SetUp() override {
    dir = fs::temp_directory_path() / ("wyk-standin-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    backend.dir = dir;
  }
  void TearDown() override {
    backend.stop();
    fs::remove_all(dir);
  }
  fs::path data() const { return dir / "app" / "data"; }

  void launch(std::map<std::string, std::string> extra = {}, bool with_token = true) {
    port = free_port();
    std::map<std::string, std::string> vars = {{"BACKEND_PORT", std::to_string(port)},
                                               {"BACKEND_HOST", "127.0.0.1"},
                                               {"WYK_DATA_PATH", data().string()},
                                               {"WYK_TEST_HOOKS", "1"},
                                               {"WYK_BACKEND_TOKEN", with_token ? kToken : ""}};
    for (auto& [k, v] : extra) vars[k] = v;
    backend.start(vars);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      try {
        if (http_call(port, http::verb::get, "/health", {{"X-WYK-Token", kToken}}).status == 200) return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "backend did not start: " << read_file(backend.err);
  }
  std::map<std::string, std::string> auth() const { return {{"X-WYK-Token", kToken}}; }
};

TEST_F(StandIn, HostileRequestsAreRefusedOverTheWire) {
  launch();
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
    EXPECT_EQ(a.headers.count("Access-Control-Allow-Origin"), 0u) << c.name;
  }
  for (const std::string& target : std::vector<std::string>{"/ws", "/ws?token=" + std::string(64, 'f'), "/ws/recap/mic?recap_id=r1"}) {
    HttpAnswer a = http_call(port, http::verb::get, target, kUpgrade);
    EXPECT_EQ(a.status, 401u) << target;
    EXPECT_FALSE(json::parse(a.body).value("detail", "").empty()) << target;
  }
  net::io_context ioc;
  Ws ws(ioc);
  EXPECT_TRUE(ws_open(ws, port, "/ws?token=" + kToken));
  EXPECT_EQ(http_call(port, http::verb::get, "/settings", auth()).status, 200u);
  EXPECT_EQ(http_call(port, http::verb::get, "/settings?token=" + kToken).status, 200u);
}

TEST_F(StandIn, SettingsPatchIsMergedAndAnnouncedOnTheEventSocket) {
  launch();
  net::io_context ioc;
  Ws ws(ioc);
  ASSERT_TRUE(ws_open(ws, port, "/ws?token=" + kToken));
  ws.next_layer().expires_after(5s);
  ws.write(net::buffer(std::string(R"({"type":"ping"})")));
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"type":"pong"})");

  HttpAnswer first = http_call(port, http::verb::patch, "/settings", auth(), R"({"theme":"light"})");
  ASSERT_EQ(first.status, 200u) << first.body;
  buf.clear();
  ws.read(buf);
  EXPECT_EQ(json::parse(beast::buffers_to_string(buf.data()))["type"], "settings_updated");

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
  std::mt19937 rng(7);
  for (const char* channel : {"mic", "system"}) {
    net::io_context ioc;
    Ws ws(ioc);
    ASSERT_TRUE(ws_open(ws, port, std::string("/ws/recap/") + channel + "?recap_id=rec-42&language=fr&token=" + kToken));
    ws.binary(true);
    std::string sent;
    for (size_t samples : {480u, 2880u, 1u, 480u}) {
      std::string msg(samples * 2, '\0');
      for (auto& c : msg) c = static_cast<char>(rng());
      ws.write(net::buffer(msg));
      ws.ping({});
      sent += msg;
    }
    ws.close(websocket::close_code::none);
    EXPECT_EQ(read_file(data() / "recap-streams" / "rec-42" / (std::string(channel) + ".raw")), sent) << channel;
  }
}

TEST_F(StandIn, RunningStatusAndStopScriptsAnswerTheTray) {
  launch();
  http_call(port, http::verb::post, "/api/test/running", auth(), R"({"id":"s","title":"build","kind":"script","phase":"run"})");
  json status = json::parse(http_call(port, http::verb::get, "/api/status/running", auth()).body);
  EXPECT_EQ(status["counts"]["scripts"], 1);
  HttpAnswer killed = http_call(port, http::verb::post, "/api/scripts/kill", auth(), "{}");
  EXPECT_EQ(killed.status, 200u);
  EXPECT_EQ(json::parse(killed.body)["killed"], 1);
  status = json::parse(http_call(port, http::verb::get, "/api/status/running", auth()).body);
  EXPECT_TRUE(status["running"].empty());

  backend.stop();  // SIGTERM ends it cleanly
  EXPECT_TRUE(WIFEXITED(backend.status) && WEXITSTATUS(backend.status) == 0);
}

TEST_F(StandIn, DevelopmentModeServesTheWebFolderBesideTheApi) {
  fs::create_directories(dir / "web");
  std::ofstream(dir / "web" / "index.html") << "<!doctype html><title>wyk</title>";
  uint16_t web_port = free_port();
  launch({{"WYK_STATIC_DIR", (dir / "web").string()}, {"WYK_STATIC_PORT", std::to_string(web_port)}}, false);
  EXPECT_NE(read_file(backend.err).find("without the token check"), std::string::npos);
  HttpAnswer page = http_call(web_port, http::verb::get, "/chat/abc");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<!doctype html><title>wyk</title>");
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
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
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
  backend.start({{"BACKEND_PORT", std::to_string(free_port())},
                 {"WYK_DATA_PATH", (dir / "file" / "data").string()},
                 {"WYK_BACKEND_TOKEN", kToken}});
  ASSERT_TRUE(backend.wait_exit(10s));
  EXPECT_TRUE(WIFEXITED(backend.status) && WEXITSTATUS(backend.status) != 0);
  EXPECT_NE(read_file(backend.err).find("data folder"), std::string::npos);

  // A later successful start removes the stale reason.
  launch();
  EXPECT_FALSE(fs::exists(data() / "startup_error.txt"));
  EXPECT_FALSE(fs::exists(dir / "app" / "startup_error.txt"));
}

}  // namespace
