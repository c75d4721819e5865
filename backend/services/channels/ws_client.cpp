/*
 * Carries text messages over a WebSocket, plain or TLS, on an io_context the caller owns.
 * Connecting blocks: it runs that io_context itself while it resolves, connects and shakes hands.
 * Reading, sending and closing only start work, which moves on while the caller runs the
 * io_context. Outgoing texts share one queue and a writing flag, and nothing is written unless the
 * open flag is set, which a successful connect does and closing or dropping undoes.
 */
#include "services/channels/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

namespace wyk::backend::channels {

namespace {

using tcp = net::ip::tcp;

struct Address {
    bool tls = false;
    std::string host, port, target;
};

std::optional<Address> parse(const std::string& url) {
    Address a;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        a.tls = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    size_t slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    a.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (a.target[0] == '?') a.target = "/" + a.target;
    size_t colon = authority.rfind(':');
    // A last colon with a bracket after it belongs to an IPv6 host, not to a port: "[::1]:8080"
    // gives port 8080, "[::1]" the scheme's default.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        a.host = authority.substr(0, colon);
        a.port = authority.substr(colon + 1);
    } else {
        a.host = authority;
        a.port = a.tls ? "443" : "80";
    }
    if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
    if (a.host.empty() || a.port.empty() || a.port.find_first_not_of("0123456789") != std::string::npos ||
        authority.find('@') != std::string::npos)
        return std::nullopt;
    return a;
}

// Runs the io_context until `done` or the time is up.
bool run_until(net::io_context& io, const bool& done, std::chrono::seconds timeout) {
    io.restart();
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < end) {
        // Waits in slices of 100 ms so the deadline is checked even when nothing happens. A
        // context that ran out of work stops, and would return at once from every later run until
        // restarted.
        if (io.run_one_for(std::chrono::milliseconds(100)) == 0 && io.stopped()) io.restart();
    }
    return done;
}

}  // namespace

WsClient::WsClient(net::io_context& io) : io_(io), tls_(net::ssl::context::tls_client) {
    tls_.set_default_verify_paths();
    tls_.set_verify_mode(net::ssl::verify_peer);
}

WsClient::~WsClient() { drop(); }

// Returns nullopt on success, else the error text. The timeout bounds single stages, not the whole
// call, so a slow connect can take longer than it.
std::optional<std::string> WsClient::connect(const std::string& url, std::chrono::seconds timeout) {
    auto a = parse(url);
    if (!a) return "not a ws:// or wss:// address";
    beast::error_code ec;
    bool done = false;
    tcp::resolver resolver(io_);
    tcp::resolver::results_type found;
    resolver.async_resolve(a->host, a->port, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        found = std::move(r);
        done = true;
    });
    if (!run_until(io_, done, timeout)) return "timed out looking up " + a->host;
    if (ec) return ec.message();

    auto handshake = [&](auto& ws, auto& lowest) -> std::optional<std::string> {
        // One deadline for both the TCP connect and the TLS handshake. The waits below allow a
        // second more, so the stream's own expiry normally ends the operation first and reports
        // its error.
        lowest.expires_after(timeout);
        done = false;
        lowest.async_connect(found, [&](beast::error_code e, const tcp::endpoint&) {
            ec = e;
            done = true;
        });
        if (!run_until(io_, done, timeout + std::chrono::seconds(1))) return "timed out connecting";
        if (ec) return ec.message();
        if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, Tls>) {
            auto& ssl = ws.next_layer();
            // The server may choose its certificate by this name, so it is set before the
            // handshake. The callback then matches the certificate to the host; verify_peer alone
            // would accept a valid one issued for another name.
            if (!SSL_set_tlsext_host_name(ssl.native_handle(), a->host.c_str())) return "cannot name the TLS host";
            ssl.set_verify_callback(net::ssl::host_name_verification(a->host));
            done = false;
            ssl.async_handshake(net::ssl::stream_base::client, [&](beast::error_code e) {
                ec = e;
                done = true;
            });
            if (!run_until(io_, done, timeout + std::chrono::seconds(1))) return "timed out in the TLS handshake";
            if (ec) return ec.message();
        }
        // From here the WebSocket layer keeps its own timeouts; the earlier deadline left running
        // would cut off a healthy connection.
        lowest.expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "wyk-backend"); }));
        // A message over 4 MiB fails the read instead of growing the buffer further.
        ws.read_message_max(4 * 1024 * 1024);
        done = false;
        ws.async_handshake(a->host, a->target, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!run_until(io_, done, timeout + std::chrono::seconds(1))) return "timed out in the WebSocket handshake";
        if (ec) return ec.message();
        return std::nullopt;
    };
    std::optional<std::string> error;
    if (a->tls) {
        auto ws = std::make_unique<Tls>(io_, tls_);
        error = handshake(*ws, beast::get_lowest_layer(*ws));
        ws_ = std::move(ws);
    } else {
        auto ws = std::make_unique<Plain>(io_);
        error = handshake(*ws, beast::get_lowest_layer(*ws));
        ws_ = std::move(ws);
    }
    open_ = !error;
    return error;
}

// Delivers one message per call, so the caller reads again for the next. On an error `done` still
// runs, with the error code set.
void WsClient::read(std::function<void(beast::error_code, std::string)> done) {
    with([&](auto& ws) {
        ws.async_read(buffer_, [this, done = std::move(done)](beast::error_code ec, size_t) {
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            done(ec, std::move(text));
        });
    });
}

void WsClient::send(std::string text) {
    outbox_.push_back(std::move(text));
    if (!writing_) write_next();
}

// Only one write may be under way on a stream, so each completion starts the next. The text stays
// at the front of the queue until then, because the write uses its bytes in place; appending to a
// deque does not move them.
void WsClient::write_next() {
    if (outbox_.empty() || !open_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    with([&](auto& ws) {
        ws.text(true);
        ws.async_write(net::buffer(outbox_.front()), [this](beast::error_code ec, size_t) {
            // Taken off even when the write failed, so that text is not sent again.
            outbox_.pop_front();
            if (ec) {
                writing_ = false;
                return;
            }
            write_next();
        });
    });
}

void WsClient::close(uint16_t code) {
    if (!open_) return;
    // Cleared first, so texts still queued are not started after the close frame.
    open_ = false;
    with([&](auto& ws) { ws.async_close(websocket::close_reason(code), [](beast::error_code) {}); });
}

// Closes the socket without a close handshake, which ends pending operations with an error.
void WsClient::drop() {
    open_ = false;
    std::visit(
        [](auto& ws) {
            if (!ws) return;
            beast::error_code ec;
            beast::get_lowest_layer(*ws).socket().close(ec);
        },
        ws_);
}

websocket::close_reason WsClient::reason() const {
    return std::visit([](const auto& ws) { return ws ? ws->reason() : websocket::close_reason(); }, ws_);
}

}  // namespace wyk::backend::channels
