/*
 * Serves local imitations of the Telegram, Discord and BlueBubbles APIs on loopback ports, so a
 * client can be driven over real sockets. FakeHttp accepts connections and runs a handler on one
 * thread per connection; the three fakes pass it their handle method, which answers from stored
 * state and records what the client sent. Tests feed messages in through write or receive and read
 * results through getters such as sent_to. A mutex in each fake guards that state, as several
 * threads touch it. Discord adds a WebSocket gateway on its own io thread, where events are
 * numbered and logged for replay.
 */
#include "fake_platforms.h"

#include <algorithm>
#include <future>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

namespace wyk::backend::fakes {

namespace beast = harness::beast;
namespace websocket = harness::websocket;
using namespace std::chrono_literals;

// ---- FakeHttp ------------------------------------------------------------------------------------------------

FakeHttp::FakeHttp(Handler handler)
    : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)), handler_(std::move(handler)) {
    accepting_ = std::thread([this] {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io_);
            beast::error_code ec;
            acceptor_.accept(*socket, ec);
            // The destructor's own wake-up connection lands here with stop_ already set, so it
            // ends the loop without getting a thread.
            if (ec || stop_) return;
            std::lock_guard lock(mutex_);
            // The thread shares ownership of the socket, which outlives this loop pass. Handlers
            // of different connections can run at once, so a handler has to do its own locking.
            connections_.emplace_back([this, socket] {
                beast::flat_buffer buffer;
                HttpRequest req;
                beast::error_code e;
                http::read(*socket, buffer, req, e);
                if (e) return;
                HttpReply reply = handler_(req);
                // The client sees the connection end with no HTTP status, as when a server dies in
                // mid-request.
                if (reply.hang_up) {
                    socket->close(e);
                    return;
                }
                http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
                res.set(http::field::content_type, "application/json");
                res.set(http::field::connection, "close");
                // A 204 answer carries no body. Otherwise raw text wins over the JSON body, which
                // lets a handler send bytes that dump() would throw on.
                if (reply.status != 204) res.body() = reply.raw.empty() ? reply.body.dump() : reply.raw;
                // Sets the content length from the body, so it has to come after the body is
                // filled in.
                res.prepare_payload();
                http::write(*socket, res, e);
                socket->shutdown(tcp::socket::shutdown_both, e);
            });
        }
    });
}

// The accept call blocks, so setting stop_ is not enough: a throwaway connection wakes it. The
// accepting thread is joined before the others, so nothing can be added to connections_ while they
// are joined.
FakeHttp::~FakeHttp() {
    stop_ = true;
    try {
        net::io_context io;
        tcp::socket s(io);
        s.connect(acceptor_.local_endpoint());
    } catch (...) {
    }
    accepting_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
}

// The acceptor was bound to port 0, which lets the system pick a free port; the real one is read
// back from the socket.
std::string FakeHttp::base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

namespace {

// Parsing is told not to throw. Broken JSON, an empty body or a non-object all become an empty
// object, so callers can use contains() and value() without checking first.
json json_body(const HttpRequest& req) {
    json j = json::parse(req.body(), nullptr, false);
    return j.is_object() ? j : json::object();
}

// "/a/b?x=1" as its path and query parameters.
std::pair<std::string, std::map<std::string, std::string>> split(const std::string& target) {
    size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::map<std::string, std::string> query;
    if (q == std::string::npos) return {path, query};
    std::string rest = target.substr(q + 1);
    for (size_t at = 0; at <= rest.size();) {
        // For "x=1&y=2" the first pass ends at 3 and takes "x=1"; the next starts at 4, finds no
        // further '&', ends at the size, 7, and takes "y=2". Then at becomes 8 and the loop stops.
        size_t end = std::min(rest.find('&', at), rest.size());
        std::string pair = rest.substr(at, end - at);
        size_t eq = pair.find('=');
        // A piece without '=' is dropped, and a repeated name keeps its last value. The value is
        // decoded but the name is not.
        if (eq != std::string::npos) query[pair.substr(0, eq)] = percent_decode(pair.substr(eq + 1), true);
        at = end + 1;
    }
    return {path, query};
}

}  // namespace

// ---- Telegram ------------------------------------------------------------------------------------------------

FakeTelegram::FakeTelegram(std::string token, std::string username)
    : token_(std::move(token)), username_(std::move(username)), http_([this](const HttpRequest& r) { return handle(r); }) {}

FakeTelegram::~FakeTelegram() { cv_.notify_all(); }

// Runs on a connection thread and holds mutex_ throughout, except while getUpdates waits. An
// outage is checked before the token, so a client with a bad token still gets 502 while the fake
// is down.
HttpReply FakeTelegram::handle(const HttpRequest& req) {
    std::string target(req.target());
    std::unique_lock lock(mutex_);
    if (down_) return {502, {{"ok", false}, {"error_code", 502}, {"description", "Bad Gateway"}}};
    std::string prefix = "/bot" + token_ + "/";
    if (revoked_ || target.rfind(prefix, 0) != 0)
        return {401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}};
    std::string method = target.substr(prefix.size());
    json body = json_body(req);
    if (method == "getMe") return {200, {{"ok", true}, {"result", {{"id", 777}, {"is_bot", true}, {"username", username_}}}}};
    if (method == "sendMessage") {
        sent_.push_back(body);
        return {200, {{"ok", true}, {"result", {{"message_id", sent_.size()}}}}};
    }
    if (method == "sendChatAction") {
        actions_.push_back(body);
        return {200, {{"ok", true}, {"result", true}}};
    }
    if (method == "getUpdates") {
        // A request without an offset is recorded as "none", so a test can tell it from one that
        // asked for offset 0.
        offsets_.push_back(body.contains("offset") ? body["offset"] : json("none"));
        limits_.push_back(body.contains("limit") && body["limit"].is_number_integer() ? body["limit"].get<int>() : 0);
        int64_t offset = body.contains("offset") && body["offset"].is_number_integer() ? body["offset"].get<int64_t>() : 0;
        // A missing limit was recorded as 0 and means 100 here; other values are held to 1 through
        // 100, so 250 becomes 100 and -5 becomes 1.
        int limit = std::clamp(limits_.back() ? limits_.back() : 100, 1, 100);
        // Nothing is removed from updates_ when it is handed out: a client that repeats an offset
        // gets the same updates again, and moves on by asking for a higher one.
        auto pending = [&] {
            json out = json::array();
            for (const auto& u : updates_)
                if (u["update_id"].get<int64_t>() >= offset && out.size() < static_cast<size_t>(limit)) out.push_back(u);
            return out;
        };
        // held until an update comes, as long polling is (cut short when the fake stops)
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(body.value("timeout", 0));
        // The wait releases the lock, so write, set_down and revoke can get in. It lasts 50 ms at
        // a time because stopping() can change without a notify on cv_. With a timeout of 0 the
        // loop does not wait at all.
        while (pending().empty() && !http_.stopping() && !down_ && !revoked_ && std::chrono::steady_clock::now() < until)
            cv_.wait_for(lock, 50ms);
        // Both flags are tested again because either may have changed during the wait.
        if (down_) return {502, {{"ok", false}, {"error_code", 502}, {"description", "Bad Gateway"}}};
        if (revoked_) return {401, {{"ok", false}, {"error_code", 401}, {"description", "Unauthorized"}}};
        // an update kept as raw text goes out as it stands
        std::string list;
        for (const auto& u : pending()) list += (list.empty() ? "" : ",") + (u.contains("raw") ? u["raw"].get<std::string>() : u.dump());
        HttpReply reply;
        // The list is joined by hand because a stored raw text may not be valid UTF-8, and putting
        // it through dump() would throw.
        reply.raw = R"({"ok":true,"result":[)" + list + "]}";
        return reply;
    }
    return {404, {{"ok", false}, {"error_code", 404}, {"description", "Not Found"}}};
}

// Queues a message whose chat id is also its sender's id, as in a private chat. The notify lets a
// held getUpdates return at once rather than at its next 50 ms check.
void FakeTelegram::write(int64_t chat, const std::string& text, const std::string& type) {
    {
        std::lock_guard lock(mutex_);
        int64_t id = next_update_++;
        updates_.push_back({{"update_id", id},
                            {"message",
                             {{"message_id", id * 10},
                              {"from", {{"id", chat}, {"is_bot", false}, {"first_name", "Ada"}}},
                              {"chat", {{"id", chat}, {"type", type}}},
                              {"date", 1700000000},
                              {"text", text}}}});
    }
    cv_.notify_all();
}

// Queues an update whose text holds the bytes ff fe, which can't occur in UTF-8, to show how a
// client copes with a reply it can't decode.
void FakeTelegram::write_unreadable(int64_t chat) {
    {
        std::lock_guard lock(mutex_);
        int64_t id = next_update_++;
        std::string raw = R"({"update_id":)" + std::to_string(id) + R"(,"message":{"message_id":)" + std::to_string(id * 10) +
                          R"(,"chat":{"id":)" + std::to_string(chat) + R"(,"type":"private"},"date":1700000000,"text":")" +
                          std::string("\xff\xfe") + R"("}})";
        // The id is kept beside the raw text so that getUpdates can filter this entry by offset
        // like the others.
        updates_.push_back({{"update_id", id}, {"raw", raw}});
    }
    cv_.notify_all();
}

std::vector<int> FakeTelegram::limits() {
    std::lock_guard lock(mutex_);
    return limits_;
}

// Returns the texts in the order they were sent; a recorded message without a chat_id counts as
// chat 0.
std::vector<std::string> FakeTelegram::sent_to(int64_t chat) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : sent_)
        if (m.value("chat_id", int64_t(0)) == chat) out.push_back(m.value("text", ""));
    return out;
}

size_t FakeTelegram::typing_signs(int64_t chat) {
    std::lock_guard lock(mutex_);
    return std::count_if(actions_.begin(), actions_.end(),
                         [&](const json& a) { return a.value("chat_id", int64_t(0)) == chat && a.value("action", "") == "typing"; });
}

std::vector<json> FakeTelegram::offsets() {
    std::lock_guard lock(mutex_);
    return offsets_;
}

// A getUpdates that is being held wakes and answers 502 at once when this turns the outage on.
void FakeTelegram::set_down(bool down) {
    {
        std::lock_guard lock(mutex_);
        down_ = down;
    }
    cv_.notify_all();
}

// From here on, requests get 401, including a getUpdates already being held, unless the fake is
// also down, which answers 502 first.
void FakeTelegram::revoke() {
    {
        std::lock_guard lock(mutex_);
        revoked_ = true;
    }
    cv_.notify_all();
}

// ---- Discord -------------------------------------------------------------------------------------------------

struct FakeDiscord::Conn {
    explicit Conn(tcp::socket s) : ws(std::move(s)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // Touched on the io_ thread alone, so it needs no lock. The front entry is the one being
    // written and must stay in place until that write completes.
    std::deque<std::string> outbox;
    bool writing = false;
    // Set on the io_ thread with mutex_ held, so that connected() can read it from another thread.
    bool ready = false;  // identified or resumed
};

FakeDiscord::FakeDiscord(std::string token, std::string bot_id, std::string username)
    : token_(std::move(token)),
      bot_id_(std::move(bot_id)),
      username_(std::move(username)),
      http_([this](const HttpRequest& r) { return handle(r); }),
      acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    // The first accept is queued before the thread starts; with no work waiting, io_.run() would
    // return at once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

FakeDiscord::~FakeDiscord() {
    std::promise<void> done;
    // The sockets belong to the io_ thread, so they are closed there. Waiting on the promise keeps
    // done alive for the task and makes sure the closing is over before io_ is stopped.
    net::post(io_, [this, &done] {
        beast::error_code ec;
        acceptor_.close(ec);
        std::lock_guard lock(mutex_);
        if (live_) beast::get_lowest_layer(live_->ws).socket().close(ec);
        live_.reset();
        done.set_value();
    });
    done.get_future().wait();
    io_.stop();
    thread_.join();
}

std::string FakeDiscord::gateway() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

// Answers the REST calls on http_'s threads, while the gateway runs on the io_ thread; mutex_
// covers the fields both use.
HttpReply FakeDiscord::handle(const HttpRequest& req) {
    std::string target(req.target());
    std::lock_guard lock(mutex_);
    if (revoked_ || std::string(req[http::field::authorization]) != "Bot " + token_)
        return {401, {{"message", "401: Unauthorized"}, {"code", 0}}};
    if (target == "/users/@me") return {200, {{"id", bot_id_}, {"username", username_}, {"bot", true}}};
    const std::string channels = "/channels/";
    if (target.rfind(channels, 0) == 0) {
        std::string rest = target.substr(channels.size());
        // For "/channels/42/messages", rest is "42/messages" and channel is "42".
        std::string channel = rest.substr(0, rest.find('/'));
        if (rest.ends_with("/messages")) {
            json body = json_body(req);
            sent_.push_back({{"channel", channel}, {"content", body.value("content", "")}});
            return {200, {{"id", std::to_string(sent_.size())}, {"channel_id", channel}}};
        }
        if (rest.ends_with("/typing")) {
            typing_.push_back(channel);
            return {204, nullptr};
        }
    }
    return {404, {{"message", "404: Not Found"}, {"code", 0}}};
}

void FakeDiscord::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
        // Closing the acceptor ends up here, and not calling accept() again ends the chain.
        if (ec) return;
        auto c = std::make_shared<Conn>(std::move(s));
        c->ws.async_accept([this, c](beast::error_code e) {
            if (e) return;
            {
                std::lock_guard lock(mutex_);
                // The newest connection takes over: dispatch, connected and drop look at this one
                // alone.
                live_ = c;
            }
            // The server speaks first: op 10 greets the client and asks for a heartbeat every 300
            // ms.
            send(c, {{"op", 10}, {"d", {{"heartbeat_interval", 300}}}});
            read(c);
        });
        // Waits for the next client straight away, without waiting for this one's handshake, so a
        // client can reconnect after a drop.
        accept();
    });
}

// The handler holds c, which keeps the connection alive while a read is pending. It starts the
// next read itself until an error ends the chain.
void FakeDiscord::read(const std::shared_ptr<Conn>& c) {
    c->ws.async_read(c->buffer, [this, c](beast::error_code ec, size_t) {
        if (ec) return;
        std::string text = beast::buffers_to_string(c->buffer.data());
        // Without this the next message would be appended to the one just handled.
        c->buffer.consume(c->buffer.size());
        on_text(c, text);
        read(c);
    });
}

// Has to run on the io_ thread, since outbox and writing have no lock. While a write is under way
// the payload just waits its turn.
void FakeDiscord::send(const std::shared_ptr<Conn>& c, const json& payload) {
    c->outbox.push_back(payload.dump());
    if (!c->writing) flush(c);
}

// A WebSocket stream allows one write at a time, so each completed write starts the next, and
// writing is cleared when the outbox runs empty.
void FakeDiscord::flush(const std::shared_ptr<Conn>& c) {
    if (c->outbox.empty()) {
        c->writing = false;
        return;
    }
    c->writing = true;
    c->ws.text(true);
    c->ws.async_write(net::buffer(c->outbox.front()), [this, c](beast::error_code ec, size_t) {
        c->outbox.pop_front();
        if (ec) {
            c->outbox.clear();
            c->writing = false;
            return;
        }
        flush(c);
    });
}

// Handles op 1 (heartbeat), 2 (identify) and 6 (resume). Other opcodes, and text that isn't a JSON
// object, are ignored.
void FakeDiscord::on_text(const std::shared_ptr<Conn>& c, const std::string& text) {
    json m = json::parse(text, nullptr, false);
    if (!m.is_object()) return;
    int op = m.value("op", -1);
    const json d = m.value("d", json());
    std::unique_lock lock(mutex_);
    if (op == 1) {
        ++heartbeats_;
        lock.unlock();
        send(c, {{"op", 11}});
        return;
    }
    if (op != 2 && op != 6) return;
    // Recorded before the token is checked, so opened() also lists refused attempts.
    opened_.push_back(m);
    if (revoked_ || d.value("token", "") != token_) {
        lock.unlock();
        c->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(4004), "Authentication failed."), [c](beast::error_code) {});
        return;
    }
    if (op == 2) {
        // One session is remembered at a time, so a new identify makes the previous session id
        // impossible to resume.
        session_ = "session-" + std::to_string(++sessions_);
        c->ready = true;
        // READY uses up a sequence number but does not go into log_, so a later resume never
        // replays it.
        json ready = {{"op", 0},
                      {"t", "READY"},
                      {"s", ++seq_},
                      {"d",
                       {{"v", 10},
                        {"session_id", session_},
                        {"resume_gateway_url", gateway()},
                        {"user", {{"id", bot_id_}, {"username", username_}, {"bot", true}}}}}};
        lock.unlock();
        send(c, ready);
        return;
    }
    // a resume: what came after the client's last sequence number, then RESUMED
    if (d.value("session_id", "") != session_ || !d.contains("seq") || !d["seq"].is_number_integer()) {
        lock.unlock();
        // Tells the client that its session can't be resumed. The socket stays open and not ready,
        // so the client can identify on it.
        send(c, {{"op", 9}, {"d", false}});
        return;
    }
    // If the client last saw 3 and log_ holds 2 to 5, events 4 and 5 are sent again with their old
    // numbers, then RESUMED takes 6.
    int64_t after = d["seq"].get<int64_t>();
    std::vector<json> missed;
    for (const auto& e : log_)
        if (e["s"].get<int64_t>() > after) missed.push_back(e);
    // This and dispatch both run on the io_ thread, so an event is either among the missed ones or
    // sent after RESUMED, never both and never neither.
    c->ready = true;
    json resumed = {{"op", 0}, {"t", "RESUMED"}, {"s", ++seq_}, {"d", json::object()}};
    lock.unlock();
    for (const auto& e : missed) send(c, e);
    send(c, resumed);
}

// Can be called from any thread, as the work is posted to io_; the call returns before the event
// goes out.
void FakeDiscord::dispatch(const std::string& type, const json& d) {
    net::post(io_, [this, type, d] {
        std::unique_lock lock(mutex_);
        json event = {{"op", 0}, {"t", type}, {"s", ++seq_}, {"d", d}};
        // Logged even when no client is ready, which is what lets a resume deliver events that
        // came during a disconnect.
        log_.push_back(event);
        auto c = live_;
        lock.unlock();
        if (c && c->ready) send(c, event);
    });
}

void FakeDiscord::write(const std::string& user, const std::string& channel, const std::string& content,
                        const std::string& guild, bool mention) {
    // Shared by every FakeDiscord in the process, so message ids don't repeat between instances.
    static std::atomic<int> ids{1000};
    json d = {{"id", std::to_string(++ids)},
              {"channel_id", channel},
              {"author", {{"id", user}, {"username", "user" + user}}},
              {"content", mention ? "<@" + bot_id_ + "> " + content : content},
              {"mentions", mention ? json::array({{{"id", bot_id_}, {"username", username_}}}) : json::array()}};
    // A direct message has no guild_id at all, so an empty guild leaves the field out.
    if (!guild.empty()) d["guild_id"] = guild;
    dispatch("MESSAGE_CREATE", d);
}

std::vector<std::string> FakeDiscord::sent_to(const std::string& channel) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : sent_)
        if (m["channel"] == channel) out.push_back(m["content"]);
    return out;
}

size_t FakeDiscord::typing_signs(const std::string& channel) {
    std::lock_guard lock(mutex_);
    return std::count(typing_.begin(), typing_.end(), channel);
}

std::vector<json> FakeDiscord::opened() {
    std::lock_guard lock(mutex_);
    return opened_;
}

size_t FakeDiscord::heartbeats() {
    std::lock_guard lock(mutex_);
    return heartbeats_;
}

// True once the client has identified or resumed; an open socket alone is not enough.
bool FakeDiscord::connected() {
    std::lock_guard lock(mutex_);
    return live_ && live_->ready;
}

// Cuts the TCP connection without a WebSocket close frame, and returns once that is done. The
// session and log stay, so the client can resume. Calling it on the io_ thread would deadlock, as
// it waits for a task that runs there.
void FakeDiscord::drop() {
    std::promise<void> done;
    net::post(io_, [this, &done] {
        std::lock_guard lock(mutex_);
        if (live_) {
            beast::error_code ec;
            beast::get_lowest_layer(live_->ws).socket().close(ec);
        }
        live_.reset();
        done.set_value();
    });
    done.get_future().wait();
}

void FakeDiscord::revoke() {
    {
        std::lock_guard lock(mutex_);
        revoked_ = true;
    }
    // The lock must be released first: the task that drop() waits for takes mutex_ itself. With
    // revoked_ already set, a client that reconnects is refused with 4004.
    drop();
}

// ---- BlueBubbles ---------------------------------------------------------------------------------------------

FakeBlueBubbles::FakeBlueBubbles(std::string password)
    : password_(std::move(password)), http_([this](const HttpRequest& r) { return handle(r); }) {}

FakeBlueBubbles::~FakeBlueBubbles() = default;

HttpReply FakeBlueBubbles::handle(const HttpRequest& req) {
    auto [path, query] = split(std::string(req.target()));
    std::lock_guard lock(mutex_);
    // Being down means hanging up with no answer, so the status of 0 is never sent.
    if (down_) return {0, {}, true};
    if (query["password"] != password_)
        return {401, {{"status", 401}, {"message", "You are not authorized to access this resource"}}};
    if (path == "/api/v1/ping") {
        // Counts pings that were answered; those refused for a wrong password or cut off by an
        // outage are left out.
        ++pings_;
        return {200, {{"status", 200}, {"message", "Ping received!"}, {"data", "pong"}}};
    }
    if (path == "/api/v1/server/info") return {200, {{"status", 200}, {"data", {{"server_version", "1.9.4"}}}}};
    json body = json_body(req);
    if (path == "/api/v1/message/query") {
        // The bound is exclusive: a message dated exactly at "after" is left out. Without the
        // field nothing is filtered.
        int64_t after = body.value("after", int64_t(0));
        bool newest_first = body.value("sort", "DESC") == "DESC";
        size_t limit = body.value("limit", 1000);
        json list = json::array();
        std::vector<json> found;
        for (const auto& m : messages_)
            if (!body.contains("after") || m["dateCreated"].get<int64_t>() > after) found.push_back(m);
        // Messages are stored oldest first. The limit is applied after this turn, so with three
        // messages and a limit of 2, DESC gives the third and second, ASC the first and second.
        if (newest_first) std::reverse(found.begin(), found.end());
        for (size_t i = 0; i < found.size() && i < limit; ++i) list.push_back(found[i]);
        return {200, {{"status", 200}, {"data", list}}};
    }
    if (path == "/api/v1/message/text") {
        sent_.push_back(body);
        return {200, {{"status", 200}, {"data", {{"guid", "sent-" + std::to_string(sent_.size())}}}}};
    }
    return {404, {{"status", 404}, {"message", "Not found"}}};
}

// Stores a message for the client to find at its next query; nothing is pushed. The clock moves on
// 1000 per message, so dates strictly rise and "after" can separate any two.
void FakeBlueBubbles::receive(const std::string& address, const std::string& text, bool from_me) {
    std::lock_guard lock(mutex_);
    clock_ += 1000;
    messages_.push_back({{"guid", "msg-" + std::to_string(messages_.size() + 1)},
                         {"text", text},
                         {"isFromMe", from_me},
                         {"dateCreated", clock_},
                         {"handle", {{"address", address}}},
                         {"chats", {{{"guid", "iMessage;-;" + address}}}}});
}

// Expects the full chat guid, such as the "iMessage;-;" form that receive builds, not the bare
// address.
std::vector<std::string> FakeBlueBubbles::sent_to(const std::string& chat_guid) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& m : sent_)
        if (m.value("chatGuid", "") == chat_guid) out.push_back(m.value("message", ""));
    return out;
}

size_t FakeBlueBubbles::pings() {
    std::lock_guard lock(mutex_);
    return pings_;
}

void FakeBlueBubbles::set_down(bool down) {
    std::lock_guard lock(mutex_);
    down_ = down;
}

}  // namespace wyk::backend::fakes
