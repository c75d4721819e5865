#pragma once
// A free loopback port for a test. Ports are taken outside the kernel's ephemeral range, so no listener on
// port 0 and no outgoing connection (of this test or any other process) can be handed the port between the
// choice and the server's own bind; and each choice is locked with a file lock that this process holds until
// it exits, so no other test process takes the same port meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

namespace wyk::testing {

// Whether nothing listens on or holds the port now (no SO_REUSEADDR: a port in TIME_WAIT counts as taken).
inline bool port_is_free(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

inline uint16_t reserved_port() {
    int eph_low = 32768, eph_high = 60999;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> eph_low >> eph_high;
    // The larger span outside the ephemeral range.
    int low = 20000, high = eph_low - 1;  // above the app's own port (18741)
    if (65535 - eph_high > high - low) low = eph_high + 1, high = 65535;
    if (high - low < 100) low = 1024, high = 65535;  // an unusual range: take our chances anywhere

    const std::string dir = "/tmp/wyk-test-ports";
    ::mkdir(dir.c_str(), 01777);
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 500; ++attempt) {
        auto port = static_cast<uint16_t>(pick(rng));
        int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);  // another test process holds it
            continue;
        }
        if (port_is_free(port)) return port;  // the descriptor stays open: the lock lives with the process
        if (fd >= 0) ::close(fd);
    }
    return 0;
}

}  // namespace wyk::testing
