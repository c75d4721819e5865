// The supervisor against the real stand-in backend: start and readiness, kill -9 and restart, a stale
// instance reclaimed, a foreign listener left alone, no orphan when the supervising process dies.
#include "framework/testing/fake_app.h"
#include "framework/testing/reserved_port.h"
#include "lib/backend_info.h"
#include "lib/state.h"
#include "lib/supervisor/supervisor.h"
#include "platform/port_owner.h"
#include "platform/process_child.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace wyk;
using namespace std::chrono_literals;

namespace {

const fs::path kResourceDir = WYK_TEST_RESOURCE_DIR;
// SetUp refuses to run a test unless this program exists, since the fixture tests launch the real
// executable rather than a mock.
const fs::path kBackend = kResourceDir / "python-backend/main/main";

// A missing or unreadable file gives an empty string, not an error. Callers rely on that: a log
// that does not exist yet simply has no match, and the /proc entry of a vanished process reads as
// empty.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
    return n;
}

// The condition is tested before the deadline, so it runs at least once. It runs on the calling
// thread, so a slow condition can overrun the limit.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A listening socket on 127.0.0.1 (port 0: any free port).
int listen_on(uint16_t port) {
    // Close-on-exec keeps a backend launched while this socket is open from inheriting it, which
    // would hold the port after the close here.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

uint16_t free_port() { return wyk::testing::reserved_port(); }

// Status code of a GET to the backend (0 when no answer).
int http_status(uint16_t port, const std::string& path, const std::string& token) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The timeout applies to each read. When it expires, read returns -1 and the loop below ends,
    // so a silent backend gives 0 instead of hanging the test.
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return 0;
    }
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // An empty token leaves the header out altogether, which is a different case from sending a
    // wrong one. The tests use both and expect 401 for each.
    if (!token.empty()) req += "X-WYK-Token: " + token + "\r\n";
    // The read loop below runs until end of stream, so the server is asked to close the connection
    // after its reply.
    req += "Connection: close\r\n\r\n";
    (void)!::write(s, req.data(), req.size());
    std::string resp;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    ::close(s);
    if (resp.rfind("HTTP/1.1 ", 0) != 0) return 0;
    // The prefix "HTTP/1.1 " is 9 characters long, so for "HTTP/1.1 401 ..." atoi starts at "401"
    // and stops at the next space.
    return std::atoi(resp.c_str() + 9);
}

// Running (not a zombie, not gone).
bool alive(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The line looks like "1234 (main) S 1 ...". The name in parentheses may itself contain spaces
    // or parentheses, so the last ')' is the reliable anchor, and the state letter stands two
    // characters after it.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Fixture for tests that share process-wide state: the two directories, SHUTTING_DOWN and
// BACKEND_PID. SetUp points that state at a fresh folder and port, and TearDown ends the backend
// before clearing the directories, so tests in one process must run one after another.
class Supervisor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kBackend)) << "build the stand-in backend first: " << kBackend;
        // PID plus test name keeps parallel runs of this binary apart; the removal below clears
        // what an earlier process with the same PID may have left.
        ad = fs::temp_directory_path() / ("wyk-sup-it-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(ad);
        // the backends started here inherit a home of the test's own (they make their default workspace there)
        ::setenv("HOME", (ad / "home").c_str(), 1);
        port = free_port();
        RESOURCE_DIR.set(kResourceDir);
        APP_DATA_DIR.set(ad);
        // The previous test's TearDown left this true.
        SHUTTING_DOWN.set(false);
    }
    void TearDown() override {
        SHUTTING_DOWN.set(true);
        kill_backend("app-exit");
        // Each launched backend's two forwarders write their closing lines; let them finish first.
        eventually(
            [&] {
                // Both logs are read because a restart moves the earlier backend's lines to the
                // .prev file. After one restart there are 2 start lines, so 4 closing lines are
                // awaited; with no start, 0 >= 0 holds at once. The result is ignored, so running
                // out of time does not fail the test.
                std::string logs = slurp(ad / "backend-startup.prev.log") + slurp(ad / "backend-startup.log");
                return count(logs, "*** pipe closed") >= 2 * count(logs, "INFO Backend started (PID");
            },
            3s);
        APP_DATA_DIR.set(std::nullopt);
        RESOURCE_DIR.set(std::nullopt);
        std::error_code ec;
        fs::remove_all(ad, ec);
    }
    // Runs the start function on the test's own thread, so BACKEND_PID can be checked as soon as
    // it returns.
    void start() {
        backend_start_thread(app, port, kResourceDir, ad);
        ASSERT_TRUE(BACKEND_PID.get());
    }

    fs::path ad;
    uint16_t port = 0;
    fw::testing::FakeApp app;
};

}  // namespace

TEST_F(Supervisor, StartsReadyWithTokenAndEndsAtExit) {
    start();
    pid_t pid = static_cast<pid_t>(*BACKEND_PID.get());
    EXPECT_TRUE(wait_for_backend(port, pid, ReadinessTimings{1, 500ms, 0ms}));
    EXPECT_EQ(http_status(port, "/health", get_backend_token()), 200);
    EXPECT_EQ(http_status(port, "/health", "wrong"), 401);

    // Prepared files: the user settings file (private), the seeded data folder, the start-up log.
    struct stat st {};
    ASSERT_EQ(::stat((ad / ".env").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving owner read and write
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_directory(ad / "data/logs"));
    ASSERT_TRUE(eventually([&] { return contains(slurp(ad / "backend-startup.log"), "[Backend "); }));
    EXPECT_TRUE(contains(slurp(ad / "backend-startup.log"), "INFO Backend started (PID: " + std::to_string(pid) + ")"));
    EXPECT_TRUE(app.take_events().empty());

    kill_backend("app-exit");
    // There is no polling here: kill_backend is expected to have ended the process and freed the
    // port by the time it returns. Only the closing log line, written by a forwarder, may come
    // later.
    EXPECT_FALSE(alive(pid));
    EXPECT_TRUE(platform::tcp_port_free(port));
    EXPECT_TRUE(eventually([&] {
        return contains(slurp(ad / "backend-startup.log"), "*** pipe closed — backend process has exited ***");
    }));
}

TEST_F(Supervisor, KillNineIsRestartedAndPagesAreTold) {
    start();
    pid_t first = static_cast<pid_t>(*BACKEND_PID.get());
    ASSERT_EQ(http_status(port, "/health", get_backend_token()), 200);

    WatchdogTimings t;
    t.first_wait = 0ms;
    t.probe_interval = 50ms;
    // The log lines expected below depend on this value: "(1/3)", "(2/3)", then "failed 3 checks".
    t.failure_threshold = 3;
    t.probe_connect_timeout = 500ms;
    std::thread dog([&] { backend_watchdog_thread(port, app, t); });

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    bool restarted = eventually([&] {
        // The watchdog thread adds events while this one looks, hence the lock. The list is only
        // scanned, not taken, so take_events below still finds the event.
        std::lock_guard l(app.mu);
        for (auto& e : app.events)
            if (e.name == "backend-restarted") return true;
        return false;
    });
    // The flag lets the watchdog finish, and the join precedes the next assertion because a fatal
    // assertion returns from the test, and destroying a joinable std::thread calls std::terminate.
    SHUTTING_DOWN.set(true);
    dog.join();
    ASSERT_TRUE(restarted) << slurp(ad / "watchdog.log");

    auto events = app.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload, 1);
    auto second = BACKEND_PID.get();
    ASSERT_TRUE(second);
    EXPECT_NE(static_cast<pid_t>(*second), first);
    EXPECT_EQ(http_status(port, "/health", get_backend_token()), 200);  // same token after the restart

    std::string w = slurp(ad / "watchdog.log");
    for (const char* line : {"probe FAILED (1/3)", "probe FAILED (2/3)",
                             "backend is dead (failed 3 checks), restarting...", "restart OK (total restarts=1)"})
        EXPECT_TRUE(contains(w, line)) << line << "\n" << w;
    std::string prev = slurp(ad / "backend-startup.prev.log");
    // 137 is 128 + 9, the number of SIGKILL. The kill line checked next is expected even though
    // that process is already dead.
    EXPECT_TRUE(contains(prev, "[Watchdog] Backend PID " + std::to_string(first) + " exited with code 137"));
    EXPECT_TRUE(contains(prev, "[Watchdog] Killing backend PID " + std::to_string(first) + " reason=watchdog-restart"));
}

TEST_F(Supervisor, StaleInstanceIsReclaimed) {
    // An earlier run's backend, not tracked by this instance.
    platform::SpawnOptions o;
    o.program = kBackend;
    o.env = platform::current_environment();
    o.env.push_back("BACKEND_PORT=" + std::to_string(port));
    // Kept under the test's folder, so TearDown removes it, yet apart from the data of the backend
    // started later.
    o.env.push_back("WYK_DATA_PATH=" + (ad / "stale-data").string());
    auto stale = platform::spawn_child(o);
    ASSERT_TRUE(stale.child) << stale.error;
    // Until the stale backend listens, the port is free and reclaim_port would have nothing to
    // reclaim.
    ASSERT_TRUE(eventually([&] { return platform::tcp_connect(port, 200ms); }));

    reclaim_port(port);
    EXPECT_TRUE(platform::tcp_port_free(port));
    ASSERT_TRUE(eventually([&] { return stale.child->exit_code().has_value(); }, 5s));
    EXPECT_EQ(stale.child->exit_code(), 128 + SIGKILL);

    start();
    EXPECT_EQ(http_status(port, "/health", get_backend_token()), 200);
}

TEST_F(Supervisor, ForeignListenerIsLeftAloneAndReported) {
    // The test process itself plays the foreign program, which is why the message must name its
    // own PID.
    int foreign = listen_on(port);
    ASSERT_GE(foreign, 0);

    ::testing::internal::CaptureStderr();
    reclaim_port(port);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "is held by another program (PID " + std::to_string(::getpid()))) << err;
    EXPECT_FALSE(platform::tcp_port_free(port));

    // Our backend cannot bind; the readiness wait does not take the foreign listener for it.
    backend_start_thread(app, port, kResourceDir, ad, ReadinessTimings{20, 500ms, 100ms});
    auto text = read_backend_startup_error(app);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text.value().is_string());
    EXPECT_TRUE(contains(text.value().get<std::string>(), "in use by another program")) << text.value();

    // Still ours to use: it accepts a connection.
    ASSERT_TRUE(platform::tcp_connect(port, 500ms));
    // This accept would block on an empty queue; the successful connect just above ensures a
    // connection is waiting.
    int conn = ::accept(foreign, nullptr, nullptr);
    EXPECT_GE(conn, 0);
    ::close(conn);
    ::close(foreign);
}

TEST_F(Supervisor, NoOrphanWhenTheSupervisingProcessDies) {
    // Orphans of our descendants come to us, so the backend's end can be observed and reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    platform::SpawnOptions o;
    o.program = WYK_TEST_SUPERVISOR_HOST;
    o.args = {kResourceDir.string(), ad.string(), std::to_string(port)};
    o.env = platform::current_environment();
    o.pipe_stdout = true;
    auto host = platform::spawn_child(o);
    ASSERT_TRUE(host.child) << host.error;
    int out = host.child->take_stdout();
    // Reading stops at the newline because the host then pauses forever and end of stream would
    // not come. If the host fails first, the line stays empty, atoi gives 0 and the assertion
    // below reports it.
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    pid_t backend = static_cast<pid_t>(std::atoi(line.c_str()));
    ASSERT_GT(backend, 0) << "host printed: " << line;
    // The start thread that launched it has ended; the backend lives on.
    EXPECT_TRUE(alive(backend));
    EXPECT_EQ(http_status(port, "/health", ""), 401);  // listening, and not open without the host's token

    host.child->signal_group(SIGKILL);
    host.child->kill_and_reap();

    int status = 0;
    // waitpid gives 0 while the backend still runs and -1 while it is not yet our child, so only
    // its own PID counts as ended.
    bool ended = eventually([&] { return ::waitpid(backend, &status, WNOHANG) == backend; }, 10s);
    if (!ended) {
        ::kill(backend, SIGKILL);
        ::waitpid(backend, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Asserted only after a surviving backend has been killed and reaped and the subreaper setting
    // undone, so a failure leaves nothing behind for later tests.
    ASSERT_TRUE(ended) << "backend " << backend << " outlived its supervisor";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(platform::tcp_port_free(port));
}
