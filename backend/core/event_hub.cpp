/*
 * Tracks the connected sockets and moves JSON messages both ways: broadcast() sends one text to
 * all live clients, dispatch() passes an incoming frame to the handler registered for its type.
 * Clients are held weakly, so the hub never keeps a connection open. One mutex guards clients and
 * handlers, and it is released before a send or a handler runs, so a handler may call broadcast()
 * itself.
 */
#include "core/event_hub.h"

#include <algorithm>

#include "core/log.h"

namespace wyk::backend {

void EventHub::add(const std::shared_ptr<WsConnection>& conn) {
    std::lock_guard lock(mutex_);
    clients_.push_back(conn);
}

void EventHub::remove(const WsConnection* conn) {
    std::lock_guard lock(mutex_);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const std::weak_ptr<WsConnection>& w) {
                                      // Connections that have already gone are swept out in the
                                      // same pass, whichever one is being removed.
                                      auto p = w.lock();
                                      return !p || p.get() == conn;
                                  }),
                   clients_.end());
}

void EventHub::broadcast(const std::string& type, json fields) {
    if (!fields.is_object()) fields = json::object();
    // Set last, so a "type" inside fields is overwritten by the argument.
    fields["type"] = type;
    // Invalid UTF-8 is replaced rather than making dump() throw.
    std::string text = fields.dump(-1, ' ', false, json::error_handler_t::replace);
    // Strong references keep each target alive until its send is done, even if it is removed
    // meanwhile.
    std::vector<std::shared_ptr<WsConnection>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : clients_)
            if (auto p = w.lock()) targets.push_back(std::move(p));
    }
    for (auto& c : targets) c->send_text(text);
}

size_t EventHub::client_count() {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& w) { return !w.expired(); }));
}

void EventHub::on(const std::string& type, MessageHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[type] = std::move(handler);
}

void EventHub::dispatch(std::string_view text, WsConnection& from) {
    auto parsed = parse_json(text);
    if (!parsed) {
        log_warn("/ws: ignored a frame that is not JSON (or nests too deeply)");
        return;
    }
    json message = std::move(*parsed);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) return;
    // A copy, so registering another handler for this type cannot destroy the one that is running.
    MessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_.find(message["type"].get<std::string>());
        if (it == handlers_.end()) return;
        handler = it->second;
    }
    try {
        // A throwing handler costs only this frame; the exception is logged and does not reach the
        // caller.
        handler(message, from);
    } catch (const std::exception& e) {
        log_warn(std::string("/ws: handler of ") + message["type"].get<std::string>() + " failed: " + e.what());
    }
}

}  // namespace wyk::backend
