/*
 * Decides by a file lock whether this process is the first instance; a later one hands its
 * arguments over a Unix stream socket. `acquire_single_instance` either binds the socket and
 * stores the descriptors in the globals, or calls `forward`, which sends one JSON object and waits
 * for "ok". In the first instance `listen_single_instance` starts one thread that accepts
 * connections and passes them to `serve` in turn. It must come after the acquire, since it reads
 * the stored descriptor; `release_single_instance` gives up socket and lock.
 */
#include "single_instance.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wyk::fw {
namespace {

constexpr size_t kMaxMessage = 1 << 20;

// Guards the three variables below; -1 and an empty path mean nothing is held.
std::mutex mu;
int lock_fd = -1;
int listen_fd = -1;
std::filesystem::path socket_file;

// The socket's address: a file in the folder, or (when that path is too long for sun_path) an abstract name
// derived from the folder.
socklen_t make_address(const std::filesystem::path& dir, sockaddr_un& addr, std::filesystem::path* file) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "instance.sock").string();
    if (path.size() < sizeof(addr.sun_path)) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (file) *file = path;
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    const std::string name =
        "wyk-instance-" + std::to_string(getuid()) + "-" + std::to_string(std::hash<std::string>{}(dir.string()));
    // A zero first byte marks an abstract name, which leaves no file to remove; the returned
    // length covers exactly the name, without a closing zero.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    if (file) file->clear();
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool write_all(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // `send` may take only part of the data, so the loop goes on from `off`. MSG_NOSIGNAL
        // turns a departed peer into an error instead of a SIGPIPE, which by default ends the
        // process.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes its side; false on error, time-out or an oversize message.
bool read_all(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kMaxMessage) return false;
    }
}

// The limit holds for each single send or receive, not for the whole message. When it expires the
// call fails, so a silent peer cannot hold the accept thread for good.
void set_timeout(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool forward(const std::filesystem::path& dir, const std::vector<std::string>& argv, const std::string& cwd,
             std::string* error) {
    sockaddr_un addr;
    const socklen_t len = make_address(dir, addr, nullptr);
    // Arguments need not be valid UTF-8; `replace` puts a substitute character where the default
    // would throw.
    const std::string message =
        nlohmann::json{{"argv", argv}, {"cwd", cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The running instance may be between taking the lock and listening: try for a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            set_timeout(fd, 5);
            std::string reply;
            // Closing the write side is what ends `read_all` in the other process; without it both
            // sides would wait until the time-out.
            const bool ok = write_all(fd, message) && shutdown(fd, SHUT_WR) == 0 && read_all(fd, reply) &&
                            reply.rfind("ok", 0) == 0;
            close(fd);
            if (ok) return true;
            if (error) *error = "the running instance did not take the arguments";
            return false;
        }
        const int e = errno;
        close(fd);
        if (error) *error = std::string("cannot reach the running instance: ") + std::strerror(e);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void serve(int fd, const std::function<void(std::vector<std::string>, std::string)>& handler) {
    // Only processes of this user may hand over arguments.
    ucred cred{};
    socklen_t clen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.uid != getuid()) return;
    set_timeout(fd, 5);
    std::string message;
    if (!read_all(fd, message)) return;
    // With exceptions off, bad JSON gives a discarded value. The early returns send no reply, so
    // the sender sees an empty answer and reports failure.
    auto j = nlohmann::json::parse(message, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    auto a = j.find("argv");
    auto c = j.find("cwd");
    if (a == j.end() || !a->is_array() || c == j.end() || !c->is_string()) return;
    std::vector<std::string> argv;
    for (const auto& e : *a) {
        if (!e.is_string()) return;
        argv.push_back(e.get<std::string>());
    }
    // Sent only after the whole message has been checked. The sender reads until the connection
    // closes, which is after the handler returns, so keep the handler short: past five seconds the
    // sender reports failure although the arguments were taken.
    write_all(fd, "ok\n");
    handler(std::move(argv), c->get<std::string>());
}

}  // namespace

InstanceRole acquire_single_instance(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                                     const std::string& cwd, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string lock_path = (dir / "instance.lock").string();
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file there is no way to tell: run as the only instance.
        if (error) *error = "cannot open " + lock_path + ": " + std::strerror(errno);
        return InstanceRole::Primary;
    }
    // The lock belongs to the open descriptor and goes when the process ends, so a crash leaves
    // none behind; O_CLOEXEC above keeps programs started later from holding it on.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e != EWOULDBLOCK) {
            if (error) *error = "cannot lock " + lock_path + ": " + std::strerror(e);
            return InstanceRole::Primary;
        }
        return forward(dir, argv, cwd, error) ? InstanceRole::Forwarded : InstanceRole::Failed;
    }

    sockaddr_un addr;
    std::filesystem::path file;
    const socklen_t len = make_address(dir, addr, &file);
    if (!file.empty()) unlink(file.c_str());  // left by an instance that died; we hold the lock
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 16) != 0) {
        if (error) *error = std::string("cannot listen for second starts: ") + std::strerror(errno);
        if (s >= 0) close(s);
        // Still the only instance: keep the lock.
        std::lock_guard l(mu);
        lock_fd = fd;
        return InstanceRole::Primary;
    }
    if (!file.empty()) chmod(file.c_str(), 0600);
    std::lock_guard l(mu);
    lock_fd = fd;
    listen_fd = s;
    socket_file = file;
    return InstanceRole::Primary;
}

void listen_single_instance(std::function<void(std::vector<std::string>, std::string)> handler) {
    int s;
    {
        std::lock_guard l(mu);
        s = listen_fd;
    }
    if (s < 0) return;
    std::thread([s, handler = std::move(handler)] {
        for (;;) {
            int c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // socket closed
            }
            serve(c, handler);
            close(c);
        }
    }).detach();
}

void release_single_instance() {
    std::lock_guard l(mu);
    if (listen_fd >= 0) {
        // Closing alone would not wake a thread blocked in `accept4`; the shutdown makes that call
        // fail, and the thread ends.
        shutdown(listen_fd, SHUT_RDWR);
        close(listen_fd);
        listen_fd = -1;
    }
    // Removed while the lock is still held: later, a new instance could have bound its own socket
    // at this path, and that one would be deleted.
    if (!socket_file.empty()) unlink(socket_file.c_str());
    socket_file.clear();
    if (lock_fd >= 0) {
        close(lock_fd);
        lock_fd = -1;
    }
}

}  // namespace wyk::fw
