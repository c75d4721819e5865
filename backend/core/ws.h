#pragma once
// The server side of a WebSocket as route groups see it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http_types.h"

namespace wyk::backend {

class WsConnection {
public:
    virtual ~WsConnection() = default;
    // Queue a text frame; callable from any thread.
    virtual void send_text(std::string message) = 0;
    // Close with a normal close frame; callable from any thread.
    virtual void close() = 0;
    // Close with the given close code and reason (after the queued frames); callable from any thread.
    virtual void close_with(uint16_t code, std::string reason) { close(); }
};

class WsHandler {
public:
    virtual ~WsHandler() = default;
    virtual void on_open(const std::shared_ptr<WsConnection>& conn) {}
    virtual void on_text(std::string_view message) {}
    virtual void on_binary(std::string_view data) {}
    virtual void on_close() {}
};

// Called with the upgrade request (its params and query filled) before the handshake is answered.
using WsOpen = std::function<std::shared_ptr<WsHandler>(const Request&)>;

}  // namespace wyk::backend
