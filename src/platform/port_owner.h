#pragma once
// Who listens on a local TCP port: /proc/net/tcp{,6} give the listening socket inodes, /proc/*/fd the
// processes holding them. Every lookup has a time limit.
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wyk::platform {

// Inodes of sockets in the LISTEN state on `port` whose local address can take a connection to
// 127.0.0.1 (127.0.0.1, 0.0.0.0, ::, ::1 is left out, the IPv4-mapped forms). `text` is the content
// of /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (ipv6 true).
std::vector<uint64_t> parse_listen_inodes(const std::string& text, uint16_t port, bool ipv6);

// Socket inode from a /proc/PID/fd link target ("socket:[12345]"); 0 when it is not a socket.
uint64_t parse_socket_link(const std::string& link);

struct PortOwners {
    std::vector<uint64_t> inodes;  // listening sockets found
    std::vector<pid_t> pids;       // processes holding one of them
    bool complete = true;          // false when some socket's holder was not found
    bool timed_out = false;        // the time limit cut the scan short
};

// Looks up the listeners of `port` and their processes; `proc_root` is "/proc" outside tests.
PortOwners find_port_owners(uint16_t port, std::chrono::milliseconds limit, const std::string& proc_root = "/proc");

// Binds a listener on 127.0.0.1:port (SO_REUSEADDR) and closes it again: true when the port is free.
bool tcp_port_free(uint16_t port);

// Connects to 127.0.0.1:port within `timeout`; true when the connection was made (it is closed).
bool tcp_connect(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace wyk::platform
