#pragma once
// A WebSocket client for ws:// and wss:// addresses (TLS checked against the system's certificates and the
// host name), driven by an io_context of its owner: connect() blocks for a bounded time, then reading and
// writing run asynchronously while the owner runs the io_context.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

namespace wyk::backend::channels {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

class WsClient {
public:
    explicit WsClient(net::io_context& io);
    ~WsClient();

    // The error's text, or nothing once the socket is open.
    std::optional<std::string> connect(const std::string& url, std::chrono::seconds timeout);
    // Reads one text message (one read at a time); the error ends the connection.
    void read(std::function<void(beast::error_code, std::string)> done);
    // Queues a text message.
    void send(std::string text);
    // Starts the closing handshake with that code.
    void close(uint16_t code);
    // Drops the connection at once, without a closing handshake.
    void drop();
    // The close code and reason the server sent.
    websocket::close_reason reason() const;

private:
    using Plain = websocket::stream<beast::tcp_stream>;
    using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    void write_next();
    template <class F>
    auto with(F&& f) {
        return std::visit([&](auto& ws) { return f(*ws); }, ws_);
    }

    net::io_context& io_;
    net::ssl::context tls_;
    std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = false;
};

}  // namespace wyk::backend::channels
