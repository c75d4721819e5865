#include "core/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/body_stream.h"
#include "core/file_body.h"
#include "core/files.h"
#include "core/language.h"
#include "core/log.h"
#include "core/security.h"
#include "core/static_files.h"
#include "core/ws_outbox.h"

namespace wyk::backend {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr uint32_t kHeaderLimit = 64 * 1024;
constexpr size_t kStaticFileLimit = 256ull * 1024 * 1024;
constexpr int kWorkerThreads = 4;
constexpr int kWorkerQueueLimit = 64;  // blocking requests queued or running at once
constexpr auto kAcceptBackoff = std::chrono::milliseconds(200);
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr size_t kWsMessageLimit = 16 * 1024 * 1024;
constexpr size_t kWsQueueLimit = 4096;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// A connection that has not shown the token must send each request head within this time
// (WYK_REQUEST_HEAD_TIMEOUT_MS).
constexpr auto kHeadTimeout = std::chrono::milliseconds(5000);
// Connections that have not shown the token, from all addresses together; when they are this many, the one
// waiting longest for its request is closed to make room for a new one.
constexpr unsigned kAnonymousLimit = 256;

Request to_request(const http::request<http::string_body>& msg) {
    std::map<std::string, std::string> headers;
    std::set<std::string> repeated;
    for (const auto& field : msg) {
        std::string name = to_lower(std::string(field.name_string()));
        if (headers.count(name)) repeated.insert(name);
        headers[name] = std::string(field.value());
    }
    Request req =
        make_request(std::string(msg.method_string()), std::string(msg.target()), std::move(headers), msg.body());
    req.repeated_headers = std::move(repeated);
    return req;
}

// The answer to a request the parser refused, or nothing for a plain end of the connection; in the language
// its header asks for (`head`: the fields read).
std::optional<Response> parse_refusal(beast::error_code ec, const Request& head) {
    if (ec == http::error::header_limit) return Response::error(431, localized(head, "Request header too large"));
    if (ec == http::error::body_limit) return Response::error(413, localized(head, "Request body too large"));
    if (ec.category() == beast::error_code(http::error::end_of_stream).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message && ec != http::error::need_more && ec != http::error::need_buffer)
        return Response::error(400, localized(head, "Malformed request: " + ec.message()));
    return std::nullopt;
}

class HttpSession;
class Slot;

// What the server shares with its sessions: the worker threads for blocking routes and the connection counts.
// A connection is anonymous until a request on it shows the token (or its WebSocket route lets it in with a
// key of its own); then it is authenticated and counts against its address's cap instead. Anonymous ones
// cannot take the places of authenticated ones, and a flood of them makes room for each new one by closing
// an older one, one still reading its request first.
struct Shared {
    explicit Shared(unsigned cap) : workers(kWorkerThreads), max_per_client(cap) {}
    net::thread_pool workers;
    std::atomic<int> queued{0};
    unsigned max_per_client;
    std::chrono::milliseconds head_timeout = kHeadTimeout;
    std::mutex mutex;
    std::map<net::ip::address, unsigned> per_client;  // authenticated connections
    uint64_t last_anonymous = 0;
    std::map<uint64_t, Slot*> anonymous;  // the oldest first
};

// One connection's place in the counts while it lives (handed on to a WebSocket session).
class Slot {
public:
    Slot(std::shared_ptr<Shared> shared, net::ip::address address) : shared_(std::move(shared)), address_(address) {}
    ~Slot() {
        std::lock_guard lock(shared_->mutex);
        if (state_ == State::Anonymous) shared_->anonymous.erase(id_);
        if (state_ != State::Authenticated) return;
        auto it = shared_->per_client.find(address_);
        if (it != shared_->per_client.end() && --it->second == 0) shared_->per_client.erase(it);
    }

    // A place for a new connection. When the anonymous ones are at their limit, the oldest one reading its
    // request (else the oldest) gives up its place and comes back in `evict` to be closed.
    static std::shared_ptr<Slot> admit(const std::shared_ptr<Shared>& shared, const net::ip::address& address,
                                       std::weak_ptr<HttpSession>& evict) {
        auto slot = std::make_shared<Slot>(shared, address);
        std::lock_guard lock(shared->mutex);
        auto& anonymous = shared->anonymous;
        if (anonymous.size() >= kAnonymousLimit) {
            auto victim = std::find_if(anonymous.begin(), anonymous.end(), [](auto& a) { return a.second->reading_; });
            if (victim == anonymous.end()) victim = anonymous.begin();
            victim->second->state_ = State::Evicted;
            evict = victim->second->session_;
            anonymous.erase(victim);
        }
        slot->id_ = ++shared->last_anonymous;
        anonymous.emplace(slot->id_, slot.get());
        return slot;
    }

    void attach(std::weak_ptr<HttpSession> session) {
        std::lock_guard lock(shared_->mutex);
        session_ = std::move(session);
    }

    // Moves the connection to its address's authenticated ones; false when the address holds its maximum.
    bool authenticate() {
        std::lock_guard lock(shared_->mutex);
        if (state_ == State::Authenticated) return true;
        unsigned& count = shared_->per_client[address_];
        if (count >= shared_->max_per_client) return false;
        ++count;
        if (state_ == State::Anonymous) shared_->anonymous.erase(id_);
        state_ = State::Authenticated;
        return true;
    }

    // Gave up its place to a newer connection: it closes.
    bool evicted() const {
        std::lock_guard lock(shared_->mutex);
        return state_ == State::Evicted;
    }

    // An anonymous connection waits for a request (or its body) from now on; false when it has been evicted.
    bool start_reading() {
        std::lock_guard lock(shared_->mutex);
        reading_ = true;
        return state_ != State::Evicted;
    }
    // It has its request; true when it has been evicted meanwhile.
    bool stop_reading() {
        std::lock_guard lock(shared_->mutex);
        reading_ = false;
        return state_ == State::Evicted;
    }

private:
    enum class State { Anonymous, Authenticated, Evicted };

    std::shared_ptr<Shared> shared_;
    net::ip::address address_;
    State state_ = State::Anonymous;
    uint64_t id_ = 0;
    bool reading_ = false;
    std::weak_ptr<HttpSession> session_;
};

// The answer's status and headers on a message of any body type; the body is the caller's.
template <class Body>
http::response<Body> message_head(const Response& res, unsigned version, bool keep_alive) {
    http::response<Body> msg{static_cast<http::status>(res.status), version};
    msg.set(http::field::server, "wyk-backend");
    if (!res.content_type.empty()) msg.set(http::field::content_type, res.content_type);
    for (const auto& [name, value] : res.headers) msg.set(name, value);
    msg.keep_alive(keep_alive);
    return msg;
}

http::response<http::string_body> to_message(const Response& res, unsigned version, bool keep_alive) {
    auto msg = message_head<http::string_body>(res, version, keep_alive);
    msg.body() = res.body;
    msg.prepare_payload();
    return msg;
}

// A body read from an open file piece by piece as the connection takes it, so a large file never sits in
// memory whole.
struct FileSliceBody {
    struct value_type {
        std::shared_ptr<FileSlice> slice;
    };
    static std::uint64_t size(const value_type& v) { return v.slice ? v.slice->length : 0; }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;
        template <bool isRequest, class Fields>
        writer(const http::header<isRequest, Fields>&, const value_type& body) : slice_(body.slice) {}
        void init(beast::error_code& ec) { ec = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            if (!slice_ || sent_ >= slice_->length) return boost::none;
            size_t want = static_cast<size_t>(std::min<uint64_t>(slice_->length - sent_, buffer_.size()));
            ssize_t n;
            do {
                n = ::pread(slice_->fd, buffer_.data(), want, static_cast<off_t>(slice_->offset + sent_));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {  // the file shrank or cannot be read: the answer ends short and the connection closes
                ec = beast::errc::make_error_code(beast::errc::io_error);
                return boost::none;
            }
            sent_ += static_cast<uint64_t>(n);
            return {{net::const_buffer(buffer_.data(), static_cast<size_t>(n)), sent_ < slice_->length}};
        }

    private:
        std::shared_ptr<FileSlice> slice_;
        uint64_t sent_ = 0;
        std::array<char, 64 * 1024> buffer_{};
    };
};

// ---- WebSocket session -------------------------------------------------------------------------------------

class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket&& socket, std::shared_ptr<WsHandler> handler, std::string path, std::shared_ptr<Slot> slot)
        : ws_(std::move(socket)), handler_(std::move(handler)), path_(std::move(path)), slot_(std::move(slot)) {}

    void start(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "wyk-backend"); }));
        ws_.read_message_max(kWsMessageLimit);
        ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    void send_text(std::string message) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
            if (self->closed_) return;
            if (self->outbox_.size() >= kWsQueueLimit) {
                log_warn(self->path_ + ": client too slow, closing");
                self->do_close();
                return;
            }
            if (self->outbox_.push(std::move(m)) && !self->closing_) self->do_write();
        });
    }

    void close() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->do_close(); });
    }

    void close_with(uint16_t code, std::string reason) override {
        net::post(ws_.get_executor(), [self = shared_from_this(), code, r = std::move(reason)]() mutable {
            if (self->closed_ || self->closing_) return;
            self->close_reason_ = websocket::close_reason(static_cast<websocket::close_code>(code), r);
            self->do_close();
        });
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec) {
            log_warn(path_ + ": handshake failed: " + ec.message());
            return;
        }
        handler_->on_open(shared_from_this());
        do_read();
    }

    void do_read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) {
            closed_ = true;
            outbox_.drop_waiting();  // a write under way keeps its frame until it completes
            handler_->on_close();
            return;
        }
        std::string_view data(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
        // A handler failing on a message drops that message; leaving this thread it would end the process.
        try {
            if (ws_.got_text())
                handler_->on_text(data);
            else
                handler_->on_binary(data);
        } catch (const std::exception& e) {
            log_warn(path_ + ": ignored a message its handler failed on: " + e.what());
        }
        buffer_.consume(buffer_.size());
        do_read();
    }

    void do_write() {
        ws_.text(true);
        outbox_.mark_writing();
        ws_.async_write(net::buffer(outbox_.front()),
                        beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        bool more = outbox_.written();
        if (ec || closed_) {
            outbox_.drop_waiting();
            return;
        }
        if (more)
            do_write();
        else if (closing_)
            start_close();
    }

    void do_close() {
        if (closed_ || closing_) return;
        closing_ = true;
        if (!outbox_.writing()) start_close();
    }

    void start_close() {
        ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    WsOutbox outbox_;
    std::shared_ptr<WsHandler> handler_;
    std::string path_;
    std::shared_ptr<Slot> slot_;
    bool closing_ = false;
    bool closed_ = false;
    websocket::close_reason close_reason_{websocket::close_code::normal};
};

// ---- HTTP session ------------------------------------------------------------------------------------------

// Reads requests on one connection and answers them in order. Quick routes are answered on the server
// thread; blocking routes and static files go to the worker threads, and the answer comes back here.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, App* app, const std::filesystem::path* static_root, uint16_t static_port,
                std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
        : stream_(std::move(socket)),
          app_(app),
          static_root_(static_root),
          static_port_(static_port),
          shared_(std::move(shared)),
          slot_(std::move(slot)) {}

    void run() {
        slot_->attach(weak_from_this());
        net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
    }

    // Closes the connection after it gave up its place (unless a request on it showed the token meanwhile).
    void evict() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->slot_ && self->slot_->evicted()) self->stream_.close();
        });
    }

private:
    // An authenticated connection may wait long for its next request; an anonymous one must send the head
    // within the head timeout.
    void do_read() {
        if (!authenticated_ && !slot_->start_reading()) return;
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        parser_->header_limit(kHeaderLimit);
        if (authenticated_)
            stream_.expires_after(kIdleTimeout);
        else
            stream_.expires_after(shared_->head_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
    }

    // The token in the head authenticates the connection before its body is read.
    void on_header(beast::error_code ec, std::size_t) {
        if (ec) return on_read(ec, 0);
        if (!authenticated_ && (static_root_ || presents_token(to_request(parser_->get()), app_->policy()))) {
            if (!slot_->authenticate()) {
                slot_->stop_reading();
                return send(to_message(Response::error(503, "Too many connections from this client"),
                                       parser_->get().version(), false));
            }
            authenticated_ = true;
        }
        if (parser_->is_done()) return on_read({}, 0);
        stream_.expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        bool evicted = !authenticated_ && slot_->stop_reading();
        if (ec == http::error::end_of_stream) return do_close();
        if (ec) {
            // the language of the fields read so far (the body may be megabytes)
            Request head =
                make_request("", "", {{"accept-language", std::string(parser_->get()[http::field::accept_language])}}, "");
            if (auto res = parse_refusal(ec, head)) {
                log_warn("refused a malformed request: " + ec.message());
                return send(to_message(*res, 11, false));
            }
            return;
        }
        http::request<http::string_body> msg = parser_->release();
        unsigned version = msg.version();
        bool keep_alive = msg.keep_alive() && !evicted;
        Request req = to_request(msg);

        if (static_root_) return offload(std::move(req), version, keep_alive);

        if (websocket::is_upgrade(msg)) {
            auto opened = app_->open_websocket(req);
            if (auto* res = std::get_if<Response>(&opened)) {
                add_cors_headers(req, app_->policy(), *res);
                return send(to_message(*res, version, false));
            }
            // A socket its route let in with a key of its own (not the token) is authenticated now.
            if (!authenticated_ && !slot_->authenticate())
                return send(to_message(Response::error(503, "Too many connections from this client"), version, false));
            stream_.expires_never();
            auto handler = std::get<std::shared_ptr<WsHandler>>(std::move(opened));
            std::make_shared<WsSession>(stream_.release_socket(), std::move(handler), req.path, std::move(slot_))
                ->start(std::move(msg));
            return;
        }
        if (app_->router.is_blocking(req)) return offload(std::move(req), version, keep_alive);
        respond(app_->handle(req), version, keep_alive);
    }

    void respond(Response res, unsigned version, bool keep_alive) {
        if (res.stream) return start_stream(std::move(res), version);
        if (res.file) return send_file(std::move(res), version, keep_alive);
        send(to_message(res, version, keep_alive));
    }

    // A file's bytes go out piece by piece; the idle timer restarts with each piece, so a long download to a
    // slow reader is not cut while it still moves.
    struct FileSend {
        http::response<FileSliceBody> msg;
        http::response_serializer<FileSliceBody> serializer{msg};
        explicit FileSend(http::response<FileSliceBody>&& m) : msg(std::move(m)) {}
    };

    void send_file(Response res, unsigned version, bool keep_alive) {
        auto msg = message_head<FileSliceBody>(res, version, keep_alive);
        msg.body().slice = std::move(res.file);
        msg.prepare_payload();
        bool close = msg.need_eof();
        write_file_part(std::make_shared<FileSend>(std::move(msg)), close);
    }

    void write_file_part(std::shared_ptr<FileSend> send, bool close) {
        stream_.expires_after(kIdleTimeout);
        http::async_write_some(stream_, send->serializer,
                               [self = shared_from_this(), send, close](beast::error_code ec, std::size_t) {
                                   if (ec) return self->do_close();
                                   if (!send->serializer.is_done()) return self->write_file_part(send, close);
                                   if (close) return self->do_close();
                                   self->do_read();
                               });
    }

    // A streamed body: the header, then one chunk per batch of pieces as they come, then the last chunk;
    // the connection closes after it. A client that goes away cancels the stream.
    void start_stream(Response res, unsigned version) {
        body_ = res.stream;
        auto header = std::make_shared<http::response<http::empty_body>>(
            message_head<http::empty_body>(res, version, false));
        header->chunked(true);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        stream_.expires_after(kIdleTimeout);
        http::async_write_header(stream_, *serializer,
                                 [self = shared_from_this(), header, serializer](beast::error_code ec, std::size_t) {
                                     self->stream_.expires_never();
                                     if (ec) return self->body_->cancel();
                                     self->watch_peer();
                                     std::weak_ptr<HttpSession> weak = self;
                                     self->body_->attach([weak] {
                                         if (auto s = weak.lock())
                                             net::post(s->stream_.get_executor(), [s] { s->pump(); });
                                     });
                                     self->pump();
                                 });
    }

    void pump() {
        if (!body_ || writing_) return;
        std::string data;
        bool finished = false;
        body_->take(data, finished);
        if (!data.empty()) {
            writing_ = true;
            auto piece = std::make_shared<std::string>(std::move(data));
            stream_.expires_after(kIdleTimeout);
            net::async_write(stream_, http::make_chunk(net::buffer(*piece)),
                             [self = shared_from_this(), piece](beast::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 self->stream_.expires_never();
                                 if (ec) return self->end_stream(true);
                                 self->pump();
                             });
            return;
        }
        if (!finished || body_->cancelled()) return;
        writing_ = true;
        stream_.expires_after(kIdleTimeout);
        net::async_write(stream_, http::make_chunk_last(),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->writing_ = false;
                             self->end_stream(false);
                             if (!ec) self->do_close();
                         });
    }

    void end_stream(bool cancelled) {
        if (!body_) return;
        if (cancelled) body_->cancel();
        body_->attach(nullptr);
        body_.reset();
    }

    // While a stream is sent the client sends nothing, so readable input with no bytes is its close. A
    // readiness report can be stale (the request's last bytes arrived and were read already), so the close
    // is confirmed with a peek before the stream is dropped.
    void watch_peer() {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (!self->body_) return;
            if (ec) return self->end_stream(true);
            char byte;
            ssize_t n = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0) return;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->watch_peer();
            self->end_stream(true);
        });
    }

    // Runs the request on a worker thread; refuses at once when too many are waiting already.
    void offload(Request req, unsigned version, bool keep_alive) {
        if (shared_->queued.fetch_add(1) >= kWorkerQueueLimit) {
            shared_->queued.fetch_sub(1);
            return send(to_message(Response::error(503, localized(req, "Busy: too many slow requests, try again")), version,
                                   keep_alive));
        }
        stream_.expires_never();  // the answer, not the client, is pending now
        net::post(shared_->workers, [self = shared_from_this(), req = std::move(req), version, keep_alive]() mutable {
            Response res = self->static_root_ ? self->serve_static(req) : self->app_->handle(req);
            self->shared_->queued.fetch_sub(1);
            net::post(self->stream_.get_executor(), [self, res = std::move(res), version, keep_alive]() mutable {
                self->respond(std::move(res), version, keep_alive);
            });
        });
    }

    Response serve_static(const Request& req) {
        if (!host_allowed(req.header("host"), static_port_)) return Response::error(400, "Invalid host header");
        if (req.method != "GET" && req.method != "HEAD") return Response::error(405, "Method Not Allowed");
        auto file = resolve_static(*static_root_, req.path);
        if (!file) return Response::error(404, "Not Found");
        FileFault fault;
        auto data = read_regular_file(*file, kStaticFileLimit, &fault);
        if (!data)
            return fault == FileFault::TooLarge ? Response::error(413, "File too large")
                                                : Response::error(404, "Not Found");
        Response res;
        res.content_type = content_type_for(*file);
        res.body = req.method == "HEAD" ? std::string() : std::move(*data);
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        return res;
    }

    void send(http::response<http::string_body>&& msg) {
        auto res = std::make_shared<http::response<http::string_body>>(std::move(msg));
        bool close = res->need_eof();
        stream_.expires_after(kIdleTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
            if (ec) return;
            if (close) return self->do_close();
            self->do_read();
        });
    }

    // Ends our side, then reads what the client still sends until it closes too (bounded in time), so
    // unread input does not turn the close into a reset that could discard the answer just sent.
    void do_close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return;
        stream_.expires_after(kDrainTimeout);
        drain();
    }

    void drain() {
        stream_.async_read_some(net::buffer(drain_buf_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) self->drain();
                                });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    App* app_;
    const std::filesystem::path* static_root_;
    uint16_t static_port_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Slot> slot_;
    std::shared_ptr<BodyStream> body_;
    bool authenticated_ = false;  // a request on it showed the token: never evicted
    bool writing_ = false;
    char drain_buf_[4096];
};

// ---- Listener ----------------------------------------------------------------------------------------------

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& ioc, App* app, const std::filesystem::path* static_root, std::shared_ptr<Shared> shared)
        : ioc_(ioc),
          acceptor_(net::make_strand(ioc)),
          backoff_(acceptor_.get_executor()),
          app_(app),
          static_root_(static_root),
          shared_(std::move(shared)) {}

    bool open(const std::string& host, uint16_t port, std::string& error) {
        beast::error_code ec;
        auto address = net::ip::make_address(host, ec);
        if (ec) {
            error = "BACKEND_HOST is not an IP address: " + host;
            return false;
        }
        tcp::endpoint endpoint(address, port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message();
            return false;
        }
        port_ = acceptor_.local_endpoint().port();
        return true;
    }

    void start() { do_accept(); }
    void stop() {
        net::post(acceptor_.get_executor(), [self = shared_from_this()] {
            beast::error_code ec;
            self->acceptor_.close(ec);
            self->backoff_.cancel();
        });
    }
    uint16_t port() const { return port_; }

private:
    void do_accept() {
        acceptor_.async_accept(net::make_strand(ioc_),
                               beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
    }

    static bool out_of_resources(const beast::error_code& ec) {
        return ec == net::error::no_descriptors || ec == net::error::no_buffer_space || ec == net::error::no_memory ||
               ec == beast::error_code(ENFILE, boost::system::system_category());
    }

    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (out_of_resources(ec)) {
            // The pending connection stays queued; accepting again at once would only fail again.
            if (!backing_off_) log_warn("cannot accept connections: " + ec.message() + "; retrying shortly");
            backing_off_ = true;
            backoff_.expires_after(kAcceptBackoff);
            backoff_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
                if (!wait_ec) self->do_accept();
            });
            return;
        }
        backing_off_ = false;
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            beast::error_code peer_ec;
            auto peer = socket.remote_endpoint(peer_ec);
            if (!peer_ec) {
                std::weak_ptr<HttpSession> evicted;
                auto slot = Slot::admit(shared_, peer.address(), evicted);
                if (auto old = evicted.lock()) old->evict();
                std::make_shared<HttpSession>(std::move(socket), app_, static_root_, port_, shared_, std::move(slot))
                    ->run();
            }
        }
        do_accept();
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    net::steady_timer backoff_;
    bool backing_off_ = false;
    App* app_;
    const std::filesystem::path* static_root_;
    std::shared_ptr<Shared> shared_;
    uint16_t port_ = 0;
};

}  // namespace

struct Server::Impl {
    App& app;
    net::io_context& ioc;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<Listener> api;
    std::shared_ptr<Listener> statics;
};

Server::Server(App& app, net::io_context& ioc)
    : impl_(new Impl{app, ioc, std::make_shared<Shared>(app.config.max_client_connections), nullptr, nullptr}) {}
Server::~Server() {
    if (impl_->shared) impl_->shared->workers.join();
}

bool Server::listen(std::string& error) {
    auto& cfg = impl_->app.config;
    if (const char* v = cfg.getenv_fn ? cfg.getenv_fn("WYK_REQUEST_HEAD_TIMEOUT_MS") : nullptr; v && *v) {
        char* end = nullptr;
        unsigned long ms = std::strtoul(v, &end, 10);
        if (*end || ms == 0 || ms > 600000) {
            error = std::string("WYK_REQUEST_HEAD_TIMEOUT_MS must be a number from 1 to 600000: ") + v;
            return false;
        }
        impl_->shared->head_timeout = std::chrono::milliseconds(ms);
    }
    impl_->api = std::make_shared<Listener>(impl_->ioc, &impl_->app, nullptr, impl_->shared);
    if (!impl_->api->open(cfg.host, cfg.port, error)) return false;
    impl_->app.set_port(impl_->api->port());
    if (!cfg.static_dir.empty()) {
        impl_->statics = std::make_shared<Listener>(impl_->ioc, nullptr, &cfg.static_dir, impl_->shared);
        if (!impl_->statics->open(cfg.host, cfg.static_port, error)) {
            error = "static folder: " + error;
            return false;
        }
    }
    impl_->api->start();
    if (impl_->statics) impl_->statics->start();
    return true;
}

uint16_t Server::port() const { return impl_->api ? impl_->api->port() : 0; }
uint16_t Server::static_port() const { return impl_->statics ? impl_->statics->port() : 0; }

void Server::stop() {
    if (impl_->api) impl_->api->stop();
    if (impl_->statics) impl_->statics->stop();
    impl_->shared->workers.stop();
}

}  // namespace wyk::backend
