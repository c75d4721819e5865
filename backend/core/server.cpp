#include "core/server.h"

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.h"
#include "core/static_files.h"

namespace wyk::backend {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr size_t kWsMessageLimit = 16 * 1024 * 1024;
constexpr size_t kWsQueueLimit = 4096;
constexpr auto kIdleTimeout = std::chrono::seconds(120);

Request to_request(const http::request<http::string_body>& msg) {
  std::map<std::string, std::string> headers;
  for (const auto& field : msg) headers[to_lower(std::string(field.name_string()))] = std::string(field.value());
  return make_request(std::string(msg.method_string()), std::string(msg.target()), std::move(headers), msg.body());
}

http::response<http::string_body> to_message(const Response& res, unsigned version, bool keep_alive) {
  http::response<http::string_body> msg{static_cast<http::status>(res.status), version};
  msg.set(http::field::server, "wyk-backend");
  if (!res.content_type.empty()) msg.set(http::field::content_type, res.content_type);
  for (const auto& [name, value] : res.headers) msg.set(name, value);
  msg.body() = res.body;
  msg.keep_alive(keep_alive);
  msg.prepare_payload();
  return msg;
}

// ---- WebSocket session -------------------------------------------------------------------------------------

class WsSession : public WsConnection, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket&& socket, std::shared_ptr<WsHandler> handler, std::string path)
      : ws_(std::move(socket)), handler_(std::move(handler)), path_(std::move(path)) {}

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
      self->outbox_.push_back(std::move(m));
      if (self->outbox_.size() == 1 && !self->closing_) self->do_write();
    });
  }

  void close() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->do_close(); });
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

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      outbox_.clear();
      handler_->on_close();
      return;
    }
    std::string_view data(static_cast<const char*>(buffer_.cdata().data()), buffer_.size());
    if (ws_.got_text()) handler_->on_text(data);
    else handler_->on_binary(data);
    buffer_.consume(buffer_.size());
    do_read();
  }

  void do_write() {
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (ec) {
      outbox_.clear();
      return;
    }
    outbox_.pop_front();
    if (!outbox_.empty()) do_write();
    else if (closing_) start_close();
  }

  void do_close() {
    if (closed_ || closing_) return;
    closing_ = true;
    if (outbox_.empty()) start_close();
  }

  void start_close() {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::shared_ptr<WsHandler> handler_;
  std::string path_;
  bool closing_ = false;
  bool closed_ = false;
};

// ---- HTTP session ------------------------------------------------------------------------------------------

// Answers one request; `upgrade` takes over the socket for a WebSocket and answers true when it did.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  using Answer = std::function<Response(Request&)>;
  HttpSession(tcp::socket&& socket, App* app, const std::filesystem::path* static_root, uint16_t static_port)
      : stream_(std::move(socket)), app_(app), static_root_(static_root), static_port_(static_port) {}

  void run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return do_close();
    if (ec == http::error::body_limit) {
      Response res = Response::error(413, "Request body too large");
      return send(to_message(res, 11, false));
    }
    if (ec) return;
    http::request<http::string_body> msg = parser_->release();
    Request req = to_request(msg);

    if (static_root_) return send(to_message(serve_static(req), msg.version(), msg.keep_alive()));

    if (websocket::is_upgrade(msg)) {
      auto opened = app_->open_websocket(req);
      if (auto* res = std::get_if<Response>(&opened)) {
        add_cors_headers(req, app_->policy(), *res);
        return send(to_message(*res, msg.version(), false));
      }
      stream_.expires_never();
      auto handler = std::get<std::shared_ptr<WsHandler>>(std::move(opened));
      std::make_shared<WsSession>(stream_.release_socket(), std::move(handler), req.path)->start(std::move(msg));
      return;
    }
    Response res = app_->handle(req);
    send(to_message(res, msg.version(), msg.keep_alive()));
  }

  Response serve_static(const Request& req) {
    if (!host_allowed(req.header("host"), static_port_)) return Response::error(400, "Invalid host header");
    if (req.method != "GET" && req.method != "HEAD") return Response::error(405, "Method Not Allowed");
    auto file = resolve_static(*static_root_, req.path);
    if (!file) return Response::error(404, "Not Found");
    std::ifstream in(*file, std::ios::binary);
    if (!in) return Response::error(404, "Not Found");
    std::ostringstream data;
    data << in.rdbuf();
    Response res;
    res.content_type = content_type_for(*file);
    res.body = req.method == "HEAD" ? std::string() : data.str();
    res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    return res;
  }

  void send(http::response<http::string_body>&& msg) {
    auto res = std::make_shared<http::response<http::string_body>>(std::move(msg));
    bool close = res->need_eof();
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, close](beast::error_code ec, std::size_t) {
                        if (ec) return;
                        if (close) return self->do_close();
                        self->do_read();
                      });
  }

  void do_close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  App* app_;
  const std::filesystem::path* static_root_;
  uint16_t static_port_;
};

// ---- Listener ----------------------------------------------------------------------------------------------

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, App* app, const std::filesystem::path* static_root)
      : ioc_(ioc), acceptor_(net::make_strand(ioc)), app_(app), static_root_(static_root) {}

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
    });
  }
  uint16_t port() const { return port_; }

 private:
  void do_accept() {
    acceptor_.async_accept(net::make_strand(ioc_), beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(std::move(socket), app_, static_root_, port_)->run();
    }
    do_accept();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  App* app_;
  const std::filesystem::path* static_root_;
  uint16_t port_ = 0;
};

}  // namespace

struct Server::Impl {
  App& app;
  net::io_context& ioc;
  std::shared_ptr<Listener> api;
  std::shared_ptr<Listener> statics;
};

Server::Server(App& app, net::io_context& ioc) : impl_(new Impl{app, ioc, nullptr, nullptr}) {}
Server::~Server() = default;

bool Server::listen(std::string& error) {
  auto& cfg = impl_->app.config;
  impl_->api = std::make_shared<Listener>(impl_->ioc, &impl_->app, nullptr);
  if (!impl_->api->open(cfg.host, cfg.port, error)) return false;
  impl_->app.set_port(impl_->api->port());
  if (!cfg.static_dir.empty()) {
    impl_->statics = std::make_shared<Listener>(impl_->ioc, nullptr, &cfg.static_dir);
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
}

}  // namespace wyk::backend
