#pragma once
// What every route group shares: configuration, store, /ws clients, row changes, running work and the router.
#include <atomic>
#include <memory>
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
};

// Fills a Request from its parts (path decoded, query parsed, header names lower-cased by the caller).
Request make_request(std::string method, std::string target, std::map<std::string, std::string> headers,
                     std::string body);

}  // namespace wyk::backend
