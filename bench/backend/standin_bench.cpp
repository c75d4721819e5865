// Requests per second and latency of the stand-in's /health (with the token check) while 200 idle
// connections are held open, for several per-client connection caps; then the latency of the page's requests
// while 260 connections that send nothing are held. Loopback only, bounded in time.
//   standin_bench <stand-in executable> [seconds per run]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. The child's environment starts as a copy of it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Chosen between the caps tried in main: with the 8 clients it makes 208 connections, which fit
// under 1024 and 256 but not under 150.
constexpr int kIdle = 200;
constexpr int kClients = 8;
constexpr int kSilent = 260;
constexpr int kPageConnections = 6;
constexpr int kPerConnection = 20;
// The parentheses matter: they make 64 times 'c', where braces would make a text of two
// characters. The child gets this value in its environment and each request carries it, so both
// sides agree.
const std::string kToken(64, 'c');

int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    // Small requests go out at once instead of waiting for earlier data to be acknowledged, a
    // delay that would show up in the latencies.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{5, 0};
    // A server that does not answer makes recv fail after 5 seconds. The exchange then counts as
    // failed and the client thread can reach its deadline check.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// One request on a kept-alive connection; the status, or 0 when the connection failed.
int exchange(int fd, const std::string& request, std::string& buf) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the whole benchmark. A partial send counts as a failure too.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    // Only one request is under way per connection, so nothing of the previous answer is needed.
    // The caller passes the buffer in so that its memory is reused.
    buf.clear();
    char chunk[4096];
    for (;;) {
        size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t cl = buf.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". Without that header the answer is taken to
            // end with its headers.
            size_t length = cl == std::string::npos ? 0 : std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
            // The 4 is the blank line's "\r\n\r\n": with end at 100 and a length of 20, the answer
            // is complete at 124 bytes. The status starts at offset 9, after "HTTP/1.1 ", and atoi
            // stops at the space behind it. Reading the body to its end keeps the connection
            // usable for the next request.
            if (buf.size() >= end + 4 + length) return std::atoi(buf.c_str() + 9);
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buf.append(chunk, static_cast<size_t>(n));
    }
}

// The port in addr is still 0 at the bind, so the kernel picks a free one, and getsockname reads
// it back. The socket is closed so that the child can bind the port itself.
uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The stand-in as a child process on a free loopback port, stopped with SIGTERM.
class StandIn {
public:
    // Starts the child and then asks /health until it answers, so that start-up time stays out of
    // the measurements. extra_env holds "NAME=value" texts.
    StandIn(const std::string& exe, const std::vector<std::string>& extra_env) {
        dir_ = std::filesystem::temp_directory_path() / ("wyk-standin-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        port = free_port();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("BACKEND_HOST=127.0.0.1");
        env.push_back("BACKEND_PORT=" + std::to_string(port));
        env.push_back("WYK_BACKEND_TOKEN=" + kToken);
        env.push_back("WYK_DATA_PATH=" + (dir_ / "data").string());
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        // These pointers lead into the texts of env, so env must not grow or change from here
        // until the spawn.
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptors 1 and 2 go to /dev/null, which keeps the child's output out of the printed
        // tables.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::string exe_copy = exe;
        char* argv[] = {exe_copy.data(), nullptr};
        // exe is used as a path, without a search in PATH. The call returns an error number, so
        // anything but 0 is a failure.
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) {
            std::fprintf(stderr, "cannot start %s\n", exe.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&fa);
        std::string buf;
        // Until the child listens, connecting fails and is tried again every 20 ms, for at most 10
        // seconds. Each probe closes its connection, so none is left among those being measured.
        for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            int fd = connect_to(port);
            bool up = fd >= 0 && exchange(fd, health(), buf) == 200;
            if (fd >= 0) ::close(fd);
            if (up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~StandIn() {
        ::kill(pid_, SIGTERM);
        // The wait comes before the folder is removed, because the child may still write there
        // while it shuts down. It also reaps the process.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::filesystem::remove_all(dir_);
    }
    std::string health() const {
        return "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-WYK-Token: " + kToken +
               "\r\n\r\n";
    }
    // What a page asks: its settings, with its origin and the token.
    std::string page_request() const {
        return "GET /settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nOrigin: wykapp://localhost\r\nX-WYK-Token: " + kToken + "\r\n\r\n";
    }
    uint16_t port = 0;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// Connections still open on the server's side (a closed or refused one has its end or its 503 waiting).
int still_open(const std::vector<int>& fds) {
    int n = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        // With a timeout of 0, poll returns at once, and 0 means there is nothing to read. That
        // identifies an open connection only because these sockets never sent a request and so
        // expect no answer.
        if (::poll(&p, 1, 0) == 0) ++n;
    }
    return n;
}

// ok counts answers of 200, refused those of 503, and failed everything else, failed connects
// included. silent_open and reopened are filled in by the callers of load().
struct Result {
    int silent_open = 0;
    long ok = 0, refused = 0, failed = 0, reopened = 0;
    double seconds = 0, p50_us = 0, p99_us = 0;
};

// `clients` threads send `request` for `seconds`, each on a kept-alive connection that is opened again after
// `per_connection` requests (0: never) or after a failure; a request's time includes opening its connection.
void load(Result& r, uint16_t port, const std::string& request, int clients, int per_connection, double seconds) {
    std::atomic<long> ok{0}, refused{0}, failed{0};
    // One list per client, all made before the threads start, so each thread appends to its own
    // without a lock.
    std::vector<std::vector<double>> latencies(clients);
    // The deadline is looked at only between requests, so a run can last longer than asked. The
    // real duration is measured separately and used for the rates.
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            std::string b;
            int fd = -1, used = 0;
            while (Clock::now() < deadline) {
                auto t0 = Clock::now();
                if (fd < 0) {
                    if ((fd = connect_to(port)) < 0) {
                        // A failed connect counts as a failure but adds no latency, since no
                        // request was sent.
                        ++failed;
                        continue;
                    }
                    used = 0;
                }
                int status = exchange(fd, request, b);
                // Refused and failed exchanges are timed as well, so the percentiles cover them
                // and not just the successes.
                latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if (status == 200) {
                    ++ok;
                } else {
                    (status == 503 ? refused : failed)++;
                }
                // used goes up only after a 200 and only with a limit set. With a limit of 20, the
                // connection is closed after its 20th answer and the next request pays for opening
                // a new one.
                if (status != 200 || (per_connection > 0 && ++used >= per_connection)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
        });
    // The threads hold references to this function's locals, so all must have ended before the
    // results are read.
    for (auto& t : threads) t.join();
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
        // With 200 sorted samples, p50 is the one at index 100 and p99 the one at index 198.
        r.p50_us = all[all.size() / 2];
        r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    r.ok = ok;
    r.refused = refused;
    r.failed = failed;
}

// /health from kClients kept-alive connections while kIdle connections that sent nothing are held.
Result health_run(const std::string& exe, unsigned cap, double seconds) {
    StandIn s(exe, {"WYK_MAX_CLIENT_CONNECTIONS=" + std::to_string(cap)});
    Result r;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i)
        if (int fd = connect_to(s.port); fd >= 0) idle.push_back(fd);
    // Gives the server time to accept the idle connections and to turn away those above its cap,
    // before they are counted and the load starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r.silent_open = still_open(idle);
    // The 0 keeps each client on one connection for the whole run unless an exchange fails, so
    // connecting hardly enters these figures.
    load(r, s.port, s.health(), kClients, 0, seconds);
    for (int fd : idle) ::close(fd);
    return r;
}

// The page's requests (kPageConnections connections, each opened again after kPerConnection requests) while
// `silent` connections that send nothing are held; with `reopen`, each one the server closes is opened again
// at once, so that many are always pending.
Result page_run(const std::string& exe, int silent, bool reopen, double seconds) {
    StandIn s(exe, {});
    Result r;
    std::vector<int> held;
    for (int i = 0; i < silent; ++i)
        if (int fd = connect_to(s.port); fd >= 0) held.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<bool> done{false};
    std::atomic<long> reopened{0};
    std::thread attacker;
    if (reopen)
        attacker = std::thread([&] {
            // While load() runs, only this thread touches held, so the list needs no lock. The
            // descriptors are gathered anew each round because reopening changes them.
            std::vector<pollfd> polls;
            while (!done) {
                polls.clear();
                for (int fd : held) polls.push_back({fd, POLLIN, 0});
                // The 20 ms limit makes the thread look at done regularly even when the server
                // closes nothing.
                if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
                for (size_t i = 0; i < polls.size(); ++i) {
                    // Nothing was sent on these connections, so any event means the server has
                    // ended or refused this one.
                    if (!polls[i].revents) continue;
                    ::close(held[i]);
                    held[i] = connect_to(s.port);
                    ++reopened;
                }
            }
        });
    load(r, s.port, s.page_request(), kPageConnections, kPerConnection, seconds);
    done = true;
    // Must come before held is counted and closed below, since the thread replaces its elements.
    // Without reopen there is no thread to join.
    if (attacker.joinable()) attacker.join();
    r.silent_open = still_open(held);
    r.reopened = reopened;
    for (int fd : held)
        if (fd >= 0) ::close(fd);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <stand-in executable> [seconds per run]\n", argv[0]);
        return 2;
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    // Text that is no number becomes 0 through atof. Values outside the range fall back to 3
    // seconds and are not clamped: 90 gives 3, not 60.
    if (seconds <= 0 || seconds > 60) seconds = 3.0;
    std::printf(
        "/health with the token check, %d clients on kept-alive connections, %d idle connections, %.1f s each\n",
        kClients, kIdle, seconds);
    std::printf("%-8s %11s %12s %10s %10s %10s\n", "cap", "idle open", "requests/s", "p50 us", "p99 us", "refused");
    for (unsigned cap : {1024u, 256u, 150u}) {
        Result r = health_run(argv[1], cap, seconds);
        // The rate counts only answers of 200, over the measured time, while the last column adds
        // refusals and failures together.
        std::printf("%-8u %11d %12.0f %10.0f %10.0f %10ld\n", cap, r.silent_open, r.ok / r.seconds, r.p50_us, r.p99_us,
                    r.refused + r.failed);
    }
    std::printf(
        "\nThe page's GET /settings (origin and token), %d connections each opened again after %d requests (the\n"
        "time of a request includes opening its connection), while silent connections are held, %.1f s each\n",
        kPageConnections, kPerConnection, seconds);
    std::printf("%-22s %11s %9s %12s %10s %10s %10s\n", "silent connections", "still open", "reopened", "requests/s",
                "p50 us", "p99 us", "refused");
    struct Row {
        const char* name;
        int silent;
        bool reopen;
    } rows[] = {{"none", 0, false}, {"260 held", kSilent, false}, {"260 held, reopened", kSilent, true}};
    for (const auto& row : rows) {
        Result r = page_run(argv[1], row.silent, row.reopen, seconds);
        std::printf("%-22s %11d %9ld %12.0f %10.0f %10.0f %10ld\n", row.name, r.silent_open, r.reopened,
                    r.ok / r.seconds, r.p50_us, r.p99_us, r.refused + r.failed);
    }
    return 0;
}
