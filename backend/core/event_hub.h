#pragma once
// The /ws event socket's clients: broadcast to all of them, and dispatch what they send by "type".
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http_types.h"
#include "core/ws.h"

namespace wyk::backend {

class EventHub {
public:
    using MessageHandler = std::function<void(const json& message, WsConnection& from)>;

    void add(const std::shared_ptr<WsConnection>& conn);
    void remove(const WsConnection* conn);
    // Sends {"type": type, ...fields} to every connected client.
    void broadcast(const std::string& type, json fields = json::object());
    size_t client_count();

    // Registers the handler of one incoming message type (one handler per type).
    void on(const std::string& type, MessageHandler handler);
    // Handles one text frame from a client: JSON with a text "type"; others are ignored.
    void dispatch(std::string_view text, WsConnection& from);

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<WsConnection>> clients_;
    std::map<std::string, MessageHandler> handlers_;
};

}  // namespace wyk::backend
