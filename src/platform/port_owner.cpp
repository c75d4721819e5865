/*
 * Finds which processes listen on a local TCP port, and probes such a port by binding or
 * connecting to it. The lookup goes from port to sockets to processes: find_port_owners reads the
 * kernel's two TCP tables, parse_listen_inodes turns them into socket inodes, and the descriptors
 * of the numeric process directories are matched against that set through parse_socket_link. Table
 * lines that do not parse are skipped. The two probes at the end are independent of the lookup and
 * close the socket they create.
 */
#include "port_owner.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace wyk::platform {
namespace {

// Exactly eight digits are required, so the shifts cannot overflow 32 bits; `out` is written only
// on success.
bool parse_hex32(std::string_view s, uint32_t& out) {
    if (s.size() != 8) return false;
    uint32_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// The kernel prints each 32-bit word of the address in host order.
bool parse_address(std::string_view hex, bool ipv6, unsigned char* bytes) {
    size_t words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8) return false;
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        if (!parse_hex32(hex.substr(i * 8, 8), w)) return false;
        std::memcpy(bytes + i * 4, &w, 4);
    }
    return true;
}

// Expects four bytes in network order. Other 127.x.x.x addresses do not match, since a listener
// there does not take connections to 127.0.0.1.
bool reaches_loopback_v4(const unsigned char* a) {
    static const unsigned char any[4] = {0, 0, 0, 0}, lo[4] = {127, 0, 0, 1};
    return std::memcmp(a, any, 4) == 0 || std::memcmp(a, lo, 4) == 0;
}

bool reaches_loopback_v6(const unsigned char* a) {
    static const unsigned char zero[16] = {};
    if (std::memcmp(a, zero, 16) == 0) return true;  // "::" may also take IPv4 connections
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, mapped, 12) == 0 && reaches_loopback_v4(a + 12);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::vector<uint64_t> parse_listen_inodes(const std::string& text, uint16_t port, bool ipv6) {
    std::vector<uint64_t> out;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        // The queue pair and the timer pair are each joined by a colon, so they read as one token
        // and the inode is the tenth.
        if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        if (state != "0A") continue;  // TCP_LISTEN
        auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        uint32_t p;
        std::string port_hex = local.substr(colon + 1);
        // Padding to eight digits lets parse_hex32 do the work: port 8080 is printed as 1F90,
        // parsed as 00001F90.
        if (port_hex.size() != 4 || !parse_hex32("0000" + port_hex, p) || p != port) continue;
        unsigned char addr[16];
        if (!parse_address(std::string_view(local).substr(0, colon), ipv6, addr)) continue;
        if (!(ipv6 ? reaches_loopback_v6(addr) : reaches_loopback_v4(addr))) continue;
        char* end = nullptr;
        uint64_t ino = std::strtoull(inode.c_str(), &end, 10);
        // Inode 0 means no socket file is attached, so no descriptor could ever match it.
        if (end && *end == '\0' && ino != 0) out.push_back(ino);
    }
    return out;
}

uint64_t parse_socket_link(const std::string& link) {
    static const std::string prefix = "socket:[";
    // The length test also rejects "socket:[]", which is 9 characters: the prefix is 8 and the
    // bracket 1.
    if (link.size() <= prefix.size() + 1 || link.compare(0, prefix.size(), prefix) != 0 || link.back() != ']') return 0;
    std::string digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtoull(digits.c_str(), nullptr, 10);
}

PortOwners find_port_owners(uint16_t port, std::chrono::milliseconds limit, const std::string& proc_root) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    PortOwners result;
    for (bool v6 : {false, true}) {
        auto inodes = parse_listen_inodes(read_file(proc_root + (v6 ? "/net/tcp6" : "/net/tcp")), port, v6);
        result.inodes.insert(result.inodes.end(), inodes.begin(), inodes.end());
    }
    // With no listener there is nothing to search for, so the result is empty yet still complete.
    if (result.inodes.empty()) return result;
    std::set<uint64_t> wanted(result.inodes.begin(), result.inodes.end());
    std::set<uint64_t> seen;

    DIR* proc = ::opendir(proc_root.c_str());
    if (!proc) {
        result.complete = false;
        return result;
    }
    while (dirent* e = ::readdir(proc)) {
        // The limit is checked once per directory entry; on expiry the owners found so far are
        // kept.
        if (std::chrono::steady_clock::now() > deadline) {
            result.complete = false;
            result.timed_out = true;
            break;
        }
        const char* name = e->d_name;
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name)) continue;
        std::string fd_dir = proc_root + "/" + name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        // Descriptors of another user's process are often unreadable. Such a process is skipped,
        // and the count at the end shows whether it mattered.
        if (!fds) continue;
        bool holds = false;
        while (dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char buf[64];
            ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, buf, sizeof buf - 1);
            if (n <= 0) continue;
            // readlinkat adds no terminating NUL, so the string is built from the returned length.
            uint64_t ino = parse_socket_link(std::string(buf, static_cast<size_t>(n)));
            if (ino && wanted.count(ino)) {
                // The scan goes on after a hit, because one process may hold several wanted
                // sockets and each must reach `seen`; its PID is still added once.
                holds = true;
                seen.insert(ino);
            }
        }
        ::closedir(fds);
        if (holds) result.pids.push_back(static_cast<pid_t>(std::atoi(name)));
    }
    ::closedir(proc);
    // A socket shared by several processes counts once here, while each of its holders is listed
    // in `pids`.
    if (seen.size() != wanted.size()) result.complete = false;
    return result;
}

bool tcp_port_free(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // False therefore does not prove that the port is taken: failing to create a socket gives the
    // same answer.
    if (s < 0) return false;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening is tried too, because Linux lets two SO_REUSEADDR sockets bind the same port as
    // long as neither listens.
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    ::close(s);
    return ok;
}

bool tcp_connect(uint16_t port, std::chrono::milliseconds timeout) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Recomputed on each pass so that interruptions do not extend the timeout. It is
            // clamped to 0 because poll takes a negative value as waiting forever.
            int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
            if (r < 0 && errno == EINTR) continue;
            if (r > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                // A refused connection also wakes poll, so only SO_ERROR being 0 tells that the
                // connection was made.
                ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            break;
        }
    }
    ::close(s);
    return ok;
}

}  // namespace wyk::platform
