#pragma once
// What every route group shares: configuration, store, /ws clients, row changes, running work and the router.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <variant>
#include <vector>

#include "core/change_feed.h"
#include "core/config.h"
#include "core/event_hub.h"
#include "core/router.h"
#include "core/running.h"
#include "core/security.h"
#include "core/store.h"

namespace wyk::backend {

class App {
public:
    // Opens (creates) the store wyk.db in config.data_path; throws StoreError.
    explicit App(Config config);

    Config config;
    Store store;
    EventHub events;
    ChangeFeed changes;
    RunningRegistry running;
    Router router;
    // Background work of route groups (timers); declared after what it uses, so it stops first.
    std::vector<std::shared_ptr<void>> services;

    // A service one route group makes and others use (the document index, the chat), found by its type. The
    // App keeps only a weak reference: the maker owns it.
    template <class T>
    void share(const std::shared_ptr<T>& service) {
        std::lock_guard lock(shared_mutex_);
        shared_[std::type_index(typeid(T))] = service;
    }
    template <class T>
    std::shared_ptr<T> shared() {
        std::lock_guard lock(shared_mutex_);
        auto it = shared_.find(std::type_index(typeid(T)));
        return it == shared_.end() ? nullptr : std::static_pointer_cast<T>(it->second.lock());
    }

    // The port the Host header must carry (the bound port once listening).
    void set_port(uint16_t port) { port_ = port; }
    uint16_t port() const { return port_; }
    SecurityPolicy policy() const { return SecurityPolicy{config.token, port_}; }

    // One HTTP request through the checks, the preflight answer and the router.
    Response handle(Request& req);
    // A WebSocket upgrade: the refusal, or the handler of the accepted socket.
    std::variant<Response, std::shared_ptr<WsHandler>> open_websocket(Request& req);

private:
    std::atomic<uint16_t> port_;
    std::mutex shared_mutex_;
    std::map<std::type_index, std::weak_ptr<void>> shared_;
};

// Fills a Request from its parts (path decoded, query parsed, header names lower-cased by the caller).
Request make_request(std::string method, std::string target, std::map<std::string, std::string> headers,
                     std::string body);

}  // namespace wyk::backend
