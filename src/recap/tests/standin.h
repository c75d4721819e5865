// Starts the stand-in backend on a free port with its own data folder, for integration tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/testing/reserved_port.h"
#include "test_util.h"

#ifndef WYK_STANDIN_PATH
#define WYK_STANDIN_PATH ""
#endif

namespace wyk::recap::test {

inline uint16_t free_port() { return wyk::testing::reserved_port(); }

// Probes with a real TCP connection that is closed at once, so a server that is already listening
// sees one connection without data.
inline bool port_open(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// The destructor body ends the child first and the data member goes after it, so the folder is
// removed once the child no longer writes there.
struct StandIn {
    TempDir data;
    uint16_t port = free_port();
    std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // Greater than zero while there is a child to stop and reap. The destructor tests for that
    // because kill with -1 would signal every process it is permitted to.
    pid_t pid = -1;
    std::string error;

    static std::filesystem::path binary() { return WYK_STANDIN_PATH; }

    bool start() {
        if (!std::filesystem::exists(binary())) {
            error = "stand-in backend not built at " + binary().string();
            return false;
        }
        const std::filesystem::path home = data.path / "home";  // a home of its own, not the user's
        std::filesystem::create_directories(home);
        // The environment and stream changes come after the fork, so they reach the backend and
        // leave the test process as it was.
        pid = ::fork();
        if (pid == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
            ::setenv("BACKEND_PORT", std::to_string(port).c_str(), 1);
            ::setenv("WYK_BACKEND_TOKEN", token.c_str(), 1);
            ::setenv("WYK_DATA_PATH", data.path.c_str(), 1);
            // Stdout and stderr are opened separately on this file, both in append mode, so
            // neither overwrites what the other wrote.
            const std::string log = (data.path / "standin.log").string();
            FILE* f = std::freopen(log.c_str(), "a", stderr);
            (void)f;
            std::freopen(log.c_str(), "a", stdout);  // its notes too: a stream's end is one
            std::freopen("/dev/null", "r", stdin);
            ::execl(binary().c_str(), binary().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // 200 tries of 25 ms give the child about 5 s. An early exit is reaped here and pid goes
        // back to -1, because the system may hand a reaped number to another process.
        for (int i = 0; i < 200; ++i) {
            if (port_open(port)) return true;
            int st;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                error = "stand-in exited at start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // pid stays set, so the destructor still stops a child that runs without listening.
        error = "stand-in did not listen";
        return false;
    }
    std::filesystem::path stream_file(const std::string& id, const std::string& channel) const {
        return data.path / "recap-streams" / id / (channel + ".raw");
    }
    // Waits until the stand-in has closed a recording's stream, which it notes after writing the last of
    // what the stream carried: a capture that has stopped may still have audio on its way.
    bool wait_stream_closed(const std::string& id, const std::string& channel,
                            std::chrono::milliseconds timeout) const {
        // The slash after the id keeps standin-1 from matching a line about standin-10.
        const std::string name = "recap stream " + id + "/" + channel;
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The log is reopened and read from its start on each pass, and at least once even with a
        // zero timeout.
        do {
            std::ifstream in(data.path / "standin.log");
            for (std::string line; std::getline(in, line);)
                if (line.find(name) != std::string::npos && line.find(" closed after ") != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    ~StandIn() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            // Up to 100 waits of 20 ms, about 2 s, for SIGTERM to work before SIGKILL follows.
            for (int i = 0; i < 100 && ::waitpid(pid, &st, WNOHANG) != pid; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &st, 0);
            }
        }
    }
};

}  // namespace wyk::recap::test
