/*
 * Serves WebSocket clients on loopback with one acceptor thread and one worker thread per
 * connection. The acceptor lists a new descriptor and starts its worker, which records the request
 * target, messages, pings and closes for the test thread to read or wait for. The mutex guards the
 * lists, while the counters are atomic. Shutdown keeps an order: the acceptor stops first, then
 * the open sockets are shut down to wake the workers, then those are joined.
 */
#include "test_ws_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace wyk::recap::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

TestWsServer::TestWsServer(Mode mode, uint16_t port) : mode_(mode) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    // With port 0 the kernel picks one at bind, so the address is read back. The acceptor starts
    // last because it uses the descriptor set up above.
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestWsServer::~TestWsServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined before the connections are dropped, so that no new descriptor or worker can be added
    // afterwards.
    acceptor_.join();
    ::close(listen_fd_);
    drop_connections();
    std::vector<std::thread> ws;
    {
        std::lock_guard l(m_);
        // Taken out under the lock but joined without it: serve() locks m_ before it returns, so
        // joining with the lock held would deadlock.
        ws.swap(workers_);
    }
    for (auto& t : ws) t.join();
}

void TestWsServer::accept_loop() {
    while (!stop_) {
        // The 50 ms limit makes the loop look at stop_ again even when nobody connects.
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard l(m_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestWsServer::serve(int fd) {
    connections_++;
    net::io_context ioc;
    tcp::socket sock(ioc);
    beast::error_code ec;
    sock.assign(tcp::v4(), fd, ec);
    if (mode_ == Mode::NoHandshake) {
        char b[512];
        while (!stop_ && ::recv(fd, b, sizeof b, 0) > 0) {
        }
    } else {
        beast::flat_buffer buf;
        beast::http::request<beast::http::string_body> req;
        // The upgrade request is read by hand so that its target can be recorded, and is then
        // handed to accept(), which would otherwise read it itself.
        beast::http::read(sock, buf, req, ec);
        if (!ec) {
            {
                std::lock_guard l(m_);
                targets_.push_back(std::string(req.target()));
            }
            websocket::stream<tcp::socket> ws(std::move(sock));
            ws.control_callback([this](websocket::frame_type k, beast::string_view) {
                if (k == websocket::frame_type::ping) pings_++;
                if (k == websocket::frame_type::close) closes_++;
                cv_.notify_all();
            });
            ws.accept(req, ec);
            if (!ec && mode_ == Mode::NoCloseReply) {
                // Beast's read would answer a close frame by itself, so this mode goes around it.
                // Setting ec afterwards keeps the loop below from running.
                read_raw_frames(fd);
                ec = websocket::error::closed;
            }
            while (!ec) {
                beast::flat_buffer msg;
                ws.read(msg, ec);
                if (ec) break;
                auto d = static_cast<const uint8_t*>(msg.data().data());
                {
                    std::lock_guard l(m_);
                    messages_.push_back({std::vector<uint8_t>(d, d + msg.size()), std::chrono::steady_clock::now()});
                }
                cv_.notify_all();
            }
            ws.next_layer().close(ec);
        }
    }
    std::lock_guard l(m_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    cv_.notify_all();
}

// Reads client frames straight from the socket, so nothing is ever written back.
void TestWsServer::read_raw_frames(int fd) {
    std::vector<uint8_t> in;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        in.insert(in.end(), chunk, chunk + got);
        for (;;) {
            if (in.size() < 2) break;
            const int opcode = in[0] & 0x0F;
            size_t len = in[1] & 0x7F, header = 2;
            // A length of 126 means that the next two bytes hold the real one, high byte first: a
            // 960-byte message carries 03 C0, which is 3 * 256 + 192. With 127 it is eight bytes.
            if (len == 126) {
                if (in.size() < 4) break;
                len = size_t(in[2]) << 8 | in[3];
                header = 4;
            } else if (len == 127) {
                if (in.size() < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i) len = len << 8 | in[2 + i];
                header = 10;
            }
            const bool masked = in[1] & 0x80;
            const size_t key_at = header;
            if (masked) header += 4;
            // The frame is not complete yet: its bytes stay in the buffer until more arrive. One
            // recv may also bring several frames, which the inner loop takes one by one.
            if (in.size() < header + len) break;
            std::vector<uint8_t> payload(in.begin() + long(header), in.begin() + long(header + len));
            // Clients mask the payload with a repeating 4-byte key, and the same XOR undoes it.
            if (masked)
                for (size_t i = 0; i < len; ++i) payload[i] ^= in[key_at + i % 4];
            in.erase(in.begin(), in.begin() + long(header + len));
            {
                std::lock_guard l(m_);
                if (opcode == 0x2) messages_.push_back({std::move(payload), std::chrono::steady_clock::now()});
                if (opcode == 0x9) pings_++;
                if (opcode == 0x8) closes_++;
            }
            cv_.notify_all();
        }
    }
}

std::vector<TestWsServer::Message> TestWsServer::messages() {
    std::lock_guard l(m_);
    return messages_;
}

std::vector<std::string> TestWsServer::targets() {
    std::lock_guard l(m_);
    return targets_;
}

void TestWsServer::drop_connections() {
    std::lock_guard l(m_);
    // Shutting down wakes a worker blocked in a read; the descriptor itself is closed by that
    // worker.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace wyk::recap::test
