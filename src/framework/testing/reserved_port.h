#pragma once
// A free loopback port for a test. The kernel can hand a port that was just closed to another process asking
// for any port, and tests run in parallel processes; so each choice is also locked with a file lock that this
// process holds until it exits, and no other test process takes the same port meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace wyk::testing {

inline uint16_t reserved_port() {
    const std::string dir = "/tmp/wyk-test-ports";
    ::mkdir(dir.c_str(), 01777);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        if (port == 0) continue;
        int fd = ::open((dir + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return port;  // no lock to be had: the kernel's choice alone
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return port;  // the descriptor stays open: the lock lives with the process
        ::close(fd);
    }
    return 0;
}

}  // namespace wyk::testing
