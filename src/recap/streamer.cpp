/*
 * Sends one capture channel's audio blocks to the backend as binary WebSocket messages, on the
 * calling thread, until the channel closes. Streamer loops through connecting, sending and backing
 * off; each round makes a new WsClient, which runs one asynchronous operation at a time to its end
 * and so acts as a blocking client. Blocks pass from the receiver through an optional level gate
 * into a capped queue, and are cut into messages from there. Audio received during a back-off is
 * discarded, not sent late. State changes go out through the event sink, details to the diagnostic
 * log.
 */
#include "streamer.h"

#include <array>
#include <cstring>
#include <deque>
#include <random>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "backoff.h"
#include "gate.h"

namespace wyk::recap {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono;

// Bytes outside the unreserved set become %XX, so a value cannot end its query parameter or start
// another: "a b&c" gives "a%20b%26c". UTF-8 text is encoded byte by byte.
std::string percent_encode_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char from a non-ASCII byte would give a negative index into
    // hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string recap_stream_url(uint16_t port, const std::string& channel_path, const std::string& recap_id,
                             const std::optional<std::string>& language, const std::string& token) {
    // The path part goes in as it is; only the parameter values are encoded. An id of "r 1"
    // without language or token ends the URL in "?recap_id=r%201".
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ws/recap/" + channel_path +
                      "?recap_id=" + percent_encode_component(recap_id);
    if (language && !language->empty()) url += "&language=" + percent_encode_component(*language);
    if (!token.empty()) url += "&token=" + percent_encode_component(token);
    return url;
}

namespace {

struct ParsedUrl {
    std::string host, port, target;
};

std::optional<ParsedUrl> parse_ws_url(const std::string& url) {
    const std::string scheme = "ws://";
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    const auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    ParsedUrl p;
    p.target = slash == std::string::npos ? "/" : rest.substr(slash);
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) {
        p.host = authority;
        p.port = "80";
    } else {
        p.host = authority.substr(0, colon);
        p.port = authority.substr(colon + 1);
    }
    if (p.host.empty() || p.port.empty() || p.port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return p;
}

// A blocking WebSocket client whose every operation is bounded by a time-out.
class WsClient {
public:
    explicit WsClient(milliseconds timeout) : timeout_(timeout) {}

    // Returns the error text, or nullopt once the handshake is done; the sending methods need that
    // success first, as they use ws_ unchecked. The handlers write to the local ec by reference,
    // which works because run() returns only after they have been called.
    std::optional<std::string> connect(const ParsedUrl& u) {
        beast::error_code ec;
        tcp::resolver resolver(ioc_);
        auto results = resolver.resolve(u.host, u.port, ec);
        if (ec) return ec.message();
        ws_.emplace(ioc_);
        auto& lowest = beast::get_lowest_layer(*ws_);
        lowest.expires_after(timeout_);
        lowest.async_connect(results, [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
        run();
        if (ec) return ec.message();
        lowest.socket().set_option(tcp::no_delay(true), ec);
        // Changes the upgrade request, so it has to be set before the handshake.
        ws_->set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "wyk-recap"); }));
        // Each write goes out as a single frame.
        ws_->auto_fragment(false);
        ws_->binary(true);
        // The limit is a deadline for the stream, not an allowance for each operation: without
        // setting it again, the handshake would get only what the connect left over.
        lowest.expires_after(timeout_);
        ws_->async_handshake(u.host + ":" + u.port, u.target, [&](beast::error_code e) { ec = e; });
        run();
        if (ec) return ec.message();
        return std::nullopt;
    }

    // The buffer only refers to the caller's samples; they must stay valid until this returns,
    // when the write has ended. n counts samples, hence n * 2 bytes.
    std::optional<std::string> send_binary(const int16_t* samples, size_t n) {
        // Little-endian 16-bit samples as they are in memory on this machine.
        static_assert(std::endian::native == std::endian::little);
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).expires_after(timeout_);
        ws_->async_write(net::buffer(samples, n * 2), [&](beast::error_code e, size_t) { ec = e; });
        run();
        if (ec) return ec.message();
        return std::nullopt;
    }

    // Keeps traffic going while no audio is sent, and shows a broken connection by a failed write.
    // No pong is waited for.
    std::optional<std::string> ping() {
        beast::error_code ec;
        beast::get_lowest_layer(*ws_).expires_after(timeout_);
        ws_->async_ping({}, [&](beast::error_code e) { ec = e; });
        run();
        if (ec) return ec.message();
        return std::nullopt;
    }

    // Writes a close frame without a status code straight to the socket; errors are ignored. The
    // peer's reply is not waited for: nothing is ever read from the connection.
    void close() {
        if (!ws_ || !ws_->is_open()) return;
        // FIN + close opcode, then the mask bit with an empty payload and the masking key that every
        // client frame carries.
        std::array<uint8_t, 6> frame{0x88, 0x80, 0, 0, 0, 0};
        const uint32_t key = std::random_device{}();
        // With an empty payload the key masks nothing, so its byte order does not matter.
        std::memcpy(frame.data() + 2, &key, 4);
        auto& lowest = beast::get_lowest_layer(*ws_);
        lowest.expires_after(timeout_);
        net::async_write(lowest, net::buffer(frame), [](beast::error_code, size_t) {});
        run();
    }

    void release() {
        if (ws_) {
            beast::error_code ec;
            beast::get_lowest_layer(*ws_).socket().close(ec);
            ws_.reset();
        }
    }

private:
    void run() {
        // A context that has run out of work stays stopped; without the restart the next run()
        // would return at once, before its handler was called.
        ioc_.restart();
        ioc_.run();
    }
    milliseconds timeout_;
    // Declared before ws_ so that it is destroyed after it: the stream uses this context until its
    // own end.
    net::io_context ioc_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
};

// Adds without wrapping round: a sum past the maximum stays at UINT64_MAX.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The address without its token, for diagnostics.
std::string redact_token(const std::string& url) {
    // Encoded values hold no "=", so in them this text cannot occur. The 6 characters of the name
    // and "=" are kept: "&token=abc" becomes "&token=***".
    const auto p = url.find("token=");
    if (p == std::string::npos) return url;
    const auto end = url.find('&', p);
    return url.substr(0, p + 6) + "***" + (end == std::string::npos ? "" : url.substr(end));
}

// The state of one stream across its connections. queued_samples is the sum of the block sizes in
// queue and has to change with it; attempt counts the failures since the last successful connect.
struct Streamer {
    std::string channel;
    std::string url;
    BlockReceiver rx;
    EventSink emit;
    StreamerTiming t;
    uint32_t attempt = 0;
    bool low_audio_reported = false;
    uint64_t gated_chunks = 0;
    uint64_t dropped_samples = 0;
    std::optional<LevelGate> gate;
    std::deque<Block> queue;
    uint64_t queued_samples = 0;
    std::string prefix;

    void event(const char* state, uint32_t att, std::optional<std::string> detail) {
        emit_stream_health(emit, channel, state, att, detail);
    }

    milliseconds delay() const { return backoff_delay(attempt, t.backoff_base, t.backoff_max); }

    // Gates a block, then queues it, dropping the oldest audio once more than kQueueCapSamples
    // wait. A single block above the cap is itself dropped.
    void enqueue_chunk(Block b) {
        if (b.empty()) return;
        if (gate) {
            const bool pass = level_gate(*gate, b);
            // Taken and reset at once, so that each report of the gate gives at most one event.
            const auto report = gate->pending_report;
            gate->pending_report = GateReport::Nothing;
            if (report == GateReport::Lowered) {
                low_audio_reported = true;
                event("low_audio", 0, std::string("quiet source"));
            } else if (report == GateReport::Restored && low_audio_reported) {
                low_audio_reported = false;
                event("ok", 0, std::nullopt);
            }
            if (!pass) {
                gated_chunks = sat_add(gated_chunks, 1);
                if (gated_chunks % 100 == 0)
                    diag(prefix + "gate dropped chunk (total gated_chunks=" + std::to_string(gated_chunks) + ")");
                return;
            }
        }
        queued_samples = sat_add(queued_samples, b.size());
        queue.push_back(std::move(b));
        while (queued_samples > kQueueCapSamples && !queue.empty()) {
            const uint64_t len = queue.front().size();
            queued_samples = queued_samples >= len ? queued_samples - len : 0;
            dropped_samples = sat_add(dropped_samples, len);
            // True when this drop carried the total past a multiple of the cap, which limits the
            // log to about one line per 48000 samples: going from 47520 to 48480 with a block of
            // 960 leaves 480, below 960.
            if (dropped_samples % kQueueCapSamples < len)
                diag(prefix + "dropping oldest queued audio (total dropped samples=" + std::to_string(dropped_samples) +
                     ")");
            queue.pop_front();
        }
    }

    // True when the channel was found closed.
    bool wait_backoff(milliseconds d) {
        // Blocks received here are overwritten and lost, but receiving goes on so that a closed
        // channel ends the wait early. The fixed deadline keeps arriving blocks from prolonging
        // it.
        const auto deadline = steady_clock::now() + d;
        Block b;
        for (;;) {
            const auto now = steady_clock::now();
            if (now >= deadline) return false;
            auto st = rx.recv_for(deadline - now, b);
            if (st == BlockChannel::RecvStatus::Closed) return true;
        }
    }

    enum class Leave { SendFailed, ChannelClosed };

    // Receives, sends and pings until a write fails or the channel closes. On a close the blocks
    // already received have been sent, because the queue is emptied before the next receive can
    // report it.
    Leave connected_loop(WsClient& ws) {
        auto last_send = steady_clock::now();
        for (;;) {
            Block b;
            auto st = rx.recv_for(t.recv_wait, b);
            if (st == BlockChannel::RecvStatus::Closed) return Leave::ChannelClosed;
            if (st == BlockChannel::RecvStatus::Item) enqueue_chunk(std::move(b));
            while (rx.try_recv(b) == BlockChannel::RecvStatus::Item) enqueue_chunk(std::move(b));
            // Blocks that piled up during a slow send have all passed the cap by now, so the
            // stalest are gone before sending resumes.
            while (!queue.empty()) {
                Block blk = std::move(queue.front());
                queue.pop_front();
                queued_samples = queued_samples >= blk.size() ? queued_samples - blk.size() : 0;
                // A block of 7200 samples goes out as messages of 2880, 2880 and 1440. A failure
                // loses the rest of the block, which has already left the queue.
                for (size_t off = 0; off < blk.size(); off += kMaxMessageSamples) {
                    const size_t n = std::min(kMaxMessageSamples, blk.size() - off);
                    if (auto e = ws.send_binary(blk.data() + off, n)) {
                        diag(prefix + "send failed: " + *e);
                        return Leave::SendFailed;
                    }
                    last_send = steady_clock::now();
                }
            }
            // Gated blocks do not count as sends, so a quiet source still leads to pings. With no
            // blocks at all the check waits for recv_wait, so by default a ping follows after
            // about 2000 ms, not 1500.
            if (steady_clock::now() - last_send >= t.heartbeat) {
                if (auto e = ws.ping()) {
                    diag(prefix + "heartbeat failed: " + *e);
                    return Leave::SendFailed;
                }
                last_send = steady_clock::now();
            }
        }
    }

    void run() {
        prefix = "[recap stream/" + channel + "] ";
        if (channel == "system") gate.emplace();
        event("connecting", 0, std::nullopt);
        const auto parsed = parse_ws_url(url);
        for (;;) {
            WsClient ws(t.io_timeout);
            std::optional<std::string> err;
            // A URL that does not parse takes the same back-off path as a failed connect, so the
            // channel is still received from until it closes.
            if (!parsed) {
                diag(prefix + "bad url " + redact_token(url) + ": invalid WebSocket address");
                err = "bad url";
            } else if ((err = ws.connect(*parsed))) {
                diag(prefix + "connect failed: " + *err);
            }
            if (err) {
                // Raised before delay() reads it, so the first failure waits with attempt 1.
                attempt = attempt == UINT32_MAX ? attempt : attempt + 1;
                const auto d = delay();
                diag(prefix + "connect failed (attempt " + std::to_string(attempt) + "); retrying in " +
                     std::to_string(d.count()) + " ms");
                event("reconnecting", attempt, std::string("connect failed"));
                if (wait_backoff(d)) return;
                continue;
            }
            if (attempt != 0) {
                diag(prefix + "reconnected after " + std::to_string(attempt) + " attempts");
                // The "ok" sent below already ends an earlier "low_audio"; a later Restored report
                // then sends no second one.
                low_audio_reported = false;
            }
            attempt = 0;
            event("ok", 0, std::nullopt);
            queue.clear();
            queued_samples = 0;
            const Leave why = connected_loop(ws);
            ws.close();
            queue.clear();
            queued_samples = 0;
            if (why == Leave::ChannelClosed) return;
            attempt = attempt == UINT32_MAX ? attempt : attempt + 1;
            event("reconnecting", attempt, std::string("ws closed"));
            // The result is kept so that the socket is released whether or not the channel closed.
            const bool closed = wait_backoff(delay());
            ws.release();
            if (closed) return;
        }
    }
};

}  // namespace

// Blocks until the channel closes, so it needs a thread of its own, such as the two functions
// below run on.
void run_recap_stream(const std::string& channel, const std::string& url, BlockReceiver rx, EventSink emit,
                      StreamerTiming timing) {
    Streamer s;
    s.channel = channel;
    s.url = url;
    s.rx = std::move(rx);
    s.emit = std::move(emit);
    s.t = timing;
    s.run();
}

void mic_stream_thread(BlockReceiver rx, EventSink emit, std::string url) {
    set_thread_name("recap-stream-mic");
    run_recap_stream("mic", url, std::move(rx), std::move(emit));
}

void system_stream_thread(BlockReceiver rx, EventSink emit, std::string url) {
    set_thread_name("recap-stream-sys");
    run_recap_stream("system", url, std::move(rx), std::move(emit));
}

}  // namespace wyk::recap
