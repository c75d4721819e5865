#pragma once
// A loopback HTTP server for a test: it takes one connection, reads the request (its head, and as many bytes
// of body as its Content-Length says), keeps it in `request`, then sends `pieces` one by one and closes. With
// `hold` it keeps the connection open after them until the client leaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace wyk::testing {

class OneShotServer {
public:
    explicit OneShotServer(std::vector<std::string> pieces, bool hold = false)
        : pieces_(std::move(pieces)), hold_(hold) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    uint16_t port = 0;
    std::string request;

private:
    void serve() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        auto more = [&] {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n > 0) request.append(buf, static_cast<size_t>(n));
            return n > 0;
        };
        size_t head_end;
        while ((head_end = request.find("\r\n\r\n")) == std::string::npos && more()) {
        }
        size_t body = 0;
        if (auto at = request.find("\r\nContent-Length: "); at != std::string::npos && at < head_end)
            body = std::stoul(request.substr(at + 18));
        while (head_end != std::string::npos && request.size() < head_end + 4 + body && more()) {
        }
        for (const auto& p : pieces_) {
            send(c, p.data(), p.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (hold_)
            while (recv(c, buf, sizeof buf, 0) > 0) {
            }
        close(c);
    }

    int fd_;
    std::vector<std::string> pieces_;
    bool hold_;
    std::thread thread_;
};

}  // namespace wyk::testing
