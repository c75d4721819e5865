#pragma once
// The HTTP + WebSocket listener (Boost.Beast), and the optional static-folder listener.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "core/app.h"

namespace wyk::backend {

class Server {
public:
    Server(App& app, boost::asio::io_context& ioc);
    ~Server();
    // Binds and listens on the configured host and port (and the static port when set). On failure answers
    // false with a readable reason in `error`.
    bool listen(std::string& error);
    uint16_t port() const;
    uint16_t static_port() const;
    // Stops accepting new connections.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wyk::backend
