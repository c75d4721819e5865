/*
 * Ties each /ws connection to the app's event hub: opening adds it, incoming text is dispatched
 * with it as the sender, and closing removes it. A "ping" event is answered with a pong to its
 * sender alone.
 */
#include "core/log.h"
#include "routes/routes.h"

namespace wyk::backend {

namespace {
class EventSocket : public WsHandler {
public:
    explicit EventSocket(EventHub& hub) : hub_(hub) {}
    void on_open(const std::shared_ptr<WsConnection>& conn) override {
        conn_ = conn;
        hub_.add(conn);
    }
    void on_text(std::string_view message) override {
        if (auto conn = conn_.lock()) hub_.dispatch(message, *conn);
    }
    void on_close() override {
        if (auto conn = conn_.lock()) hub_.remove(conn.get());
    }

private:
    EventHub& hub_;
    // Weak, so the handler never keeps its connection alive.
    std::weak_ptr<WsConnection> conn_;
};
}  // namespace

void register_event_socket(App& app) {
    app.events.on("ping", [](const json&, WsConnection& from) { from.send_text(R"({"type":"pong"})"); });
    app.router.websocket("/ws", [&app](const Request&) { return std::make_shared<EventSocket>(app.events); });
}

}  // namespace wyk::backend
