#pragma once
// Small stand-ins of the messaging platforms for the channel tests: Telegram's Bot API, Discord's REST API
// and gateway, and a BlueBubbles server. Each keeps what it was sent and lets the test play the other side
// (a user writing, the platform going down, a token revoked, the gateway dropping).
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace wyk::backend::fakes {

using harness::json;
namespace http = harness::http;
namespace net = harness::net;
using tcp = harness::tcp;

using HttpRequest = http::request<http::string_body>;
struct HttpReply {
    HttpReply(unsigned status = 200, json body = json::object(), bool hang_up = false)
        : status(status), body(std::move(body)), hang_up(hang_up) {}
    unsigned status;
    json body;
    bool hang_up;     // close the connection without an answer
    std::string raw;  // sent as it stands in place of `body` when not empty
};

// An HTTP server on a free loopback port, one thread per connection, so a held request (a long poll) does not
// keep others waiting. The handler may wait while `stopping()` is false.
class FakeHttp {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    explicit FakeHttp(Handler handler);
    ~FakeHttp();
    std::string base() const;  // "http://127.0.0.1:<port>"
    bool stopping() const { return stop_; }

private:
    net::io_context io_;
    tcp::acceptor acceptor_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};

// Telegram's Bot API for one bot.
class FakeTelegram {
public:
    FakeTelegram(std::string token, std::string username);
    ~FakeTelegram();
    std::string base() const { return http_.base(); }

    // A user writes to the bot from that chat.
    void write(int64_t chat, const std::string& text, const std::string& type = "private");
    // An update whose text is not valid UTF-8, so an answer that holds it is not valid JSON.
    void write_unreadable(int64_t chat);
    // The texts the bot sent to that chat, in order.
    std::vector<std::string> sent_to(int64_t chat);
    size_t typing_signs(int64_t chat);
    // The offsets of the getUpdates calls so far ("none" when a call had none).
    std::vector<json> offsets();
    // The limits the getUpdates calls asked for (0 when a call had none: Telegram's 100).
    std::vector<int> limits();
    void set_down(bool down);    // answer 502 to everything
    void revoke();               // the token stops working (401 "Unauthorized")

private:
    HttpReply handle(const HttpRequest& req);
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string token_, username_;
    bool down_ = false, revoked_ = false;
    int64_t next_update_ = 100;
    std::vector<json> updates_;
    std::vector<json> sent_, actions_, offsets_;
    std::vector<int> limits_;
    FakeHttp http_;
};

// Discord: the REST API (bot identity, messages, typing) and the gateway (hello, identify, heartbeats,
// resume with a replay of what was missed, MESSAGE_CREATE).
class FakeDiscord {
public:
    FakeDiscord(std::string token, std::string bot_id, std::string username);
    ~FakeDiscord();
    std::string rest() const { return http_.base(); }
    std::string gateway() const;

    // A user writes: in a direct message (guild empty) or in a server's channel, maybe mentioning the bot.
    void write(const std::string& user, const std::string& channel, const std::string& content,
               const std::string& guild = "", bool mention = false);
    std::vector<std::string> sent_to(const std::string& channel);
    size_t typing_signs(const std::string& channel);
    // The identify and resume payloads the gateway received, in order.
    std::vector<json> opened();
    size_t heartbeats();
    bool connected();
    // Cuts the live connection without a closing handshake (what a network drop looks like).
    void drop();
    // The token stops working: the live connection is cut and every identify or resume closes with 4004.
    void revoke();

private:
    struct Conn;
    HttpReply handle(const HttpRequest& req);
    void accept();
    void on_text(const std::shared_ptr<Conn>& c, const std::string& text);
    void dispatch(const std::string& type, const json& d);
    void send(const std::shared_ptr<Conn>& c, const json& payload);
    void flush(const std::shared_ptr<Conn>& c);
    void read(const std::shared_ptr<Conn>& c);

    std::mutex mutex_;
    std::string token_, bot_id_, username_;
    bool revoked_ = false;
    int64_t seq_ = 0;
    int sessions_ = 0;
    std::string session_;
    std::vector<json> log_;  // dispatched events with their "s"
    std::vector<json> opened_;
    size_t heartbeats_ = 0;
    std::vector<json> sent_;
    std::vector<std::string> typing_;
    std::shared_ptr<Conn> live_;
    FakeHttp http_;
    net::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// A BlueBubbles server with one password.
class FakeBlueBubbles {
public:
    explicit FakeBlueBubbles(std::string password);
    ~FakeBlueBubbles();
    std::string base() const { return http_.base(); }

    // A message arrives on the Mac from that address (or is sent from it, `from_me`).
    void receive(const std::string& address, const std::string& text, bool from_me = false);
    // The texts sent back to that chat.
    std::vector<std::string> sent_to(const std::string& chat_guid);
    size_t pings();
    void set_down(bool down);

private:
    HttpReply handle(const HttpRequest& req);
    std::mutex mutex_;
    std::string password_;
    bool down_ = false;
    int64_t clock_ = 1'700'000'000'000;
    std::vector<json> messages_;
    std::vector<json> sent_;
    size_t pings_ = 0;
    FakeHttp http_;
};

}  // namespace wyk::backend::fakes
