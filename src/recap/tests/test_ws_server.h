// A small WebSocket server for streamer tests: records what arrives, can refuse to answer the
// handshake or the close, or drop its connections.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wyk::recap::test {

class TestWsServer {
public:
    // NoCloseReply: after the handshake it only reads frames; it never answers a close and keeps the
    // connection open until the client closes it.
    enum class Mode { Normal, NoHandshake, NoCloseReply };
    explicit TestWsServer(Mode mode = Mode::Normal, uint16_t port = 0);
    ~TestWsServer();
    uint16_t port() const { return port_; }

    struct Message {
        std::vector<uint8_t> data;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Message> messages();
    std::vector<std::string> targets();
    int pings() const { return pings_.load(); }
    int closes() const { return closes_.load(); }
    int connections() const { return connections_.load(); }
    // Closes every open connection from the server's side.
    void drop_connections();
    // Waits until pred() holds.
    template <typename Pred>
    bool wait_for(std::chrono::milliseconds t, Pred pred) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, t, pred);
    }

private:
    void accept_loop();
    void serve(int fd);
    void read_raw_frames(int fd);

    Mode mode_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::vector<Message> messages_;
    std::vector<std::string> targets_;
    std::atomic<int> pings_{0}, closes_{0}, connections_{0};
};

}  // namespace wyk::recap::test
