#include "loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

namespace wyk::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxHead = 64 * 1024;

struct Target {
    uint16_t port = 0;
    std::string path;
};

// Takes the address apart, or gives nullopt for whatever isn't a plain loopback one with a port.
// rest stays empty when no prefix matches, so the digit check below refuses it.
std::optional<Target> loopback_target(const std::string& url) {
    std::string rest;
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
        if (url.rfind(prefix, 0) == 0) rest = url.substr(std::strlen(prefix));
    // Six digits are enough to see that a port is too large: "123456" fails the range check, and a
    // seventh digit fails for not being "/". This also keeps stoul from overflowing.
    size_t digits = 0;
    while (digits < rest.size() && digits < 6 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || (digits < rest.size() && rest[digits] != '/')) return std::nullopt;
    const unsigned long port = std::stoul(rest.substr(0, digits));
    if (port == 0 || port > 65535) return std::nullopt;
    std::string path = digits < rest.size() ? rest.substr(digits) : "/";
    // The path is put into the request line as it stands, where a space or a line break would end
    // it early.
    for (char c : path)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return std::nullopt;
    return Target{static_cast<uint16_t>(port), path};
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One socket for one request: open comes first, then send_all, then receive as often as needed. It
// refers to the request, which must outlive it, and closes the socket when destroyed.
class Connection {
public:
    explicit Connection(const HttpRequest& req) : req_(req) {
        // The clock starts here, so connecting, sending and receiving share one deadline; without
        // a limit end_ stays empty.
        if (req.total_timeout_ms > 0) end_ = Clock::now() + std::chrono::milliseconds(req.total_timeout_ms);
    }
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }

    std::optional<std::string> open(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return std::string("could not open a socket: ") + std::strerror(errno);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string where = "127.0.0.1 port " + std::to_string(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return std::nullopt;
        if (errno != EINPROGRESS) return "Failed to connect to " + where + ": " + std::strerror(errno);
        auto limit = end_;
        if (req_.connect_timeout_ms > 0) {
            auto c = Clock::now() + std::chrono::milliseconds(req_.connect_timeout_ms);
            // The earlier limit wins: 500 ms to connect and 2000 ms in all give up connecting
            // after 500 ms.
            if (!limit || c < *limit) limit = c;
        }
        if (!wait(POLLOUT, limit)) return "Failed to connect to " + where + ": timed out";
        // Writable only means the attempt is over; SO_ERROR tells whether it worked.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) return "Failed to connect to " + where + ": " + std::strerror(err);
        return std::nullopt;
    }

    std::optional<std::string> send_all(const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a connection closed by the other side into an error here instead
            // of a SIGPIPE, which would end the process by default. send may take only part of the
            // data, hence the loop.
            ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLOUT, end_)) return timed_out();
                continue;
            }
            return std::string("Failed sending the request: ") + std::strerror(errno);
        }
        return std::nullopt;
    }

    // Appends what arrives to `into`; false at the connection's end, an error in `error`.
    bool receive(std::string& into, std::optional<std::string>& error) {
        char buf[16 * 1024];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                into.append(buf, static_cast<size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait(POLLIN, end_)) {
                    error = timed_out();
                    return false;
                }
                continue;
            }
            error = std::string("Failure when receiving data: ") + std::strerror(errno);
            return false;
        }
    }

private:
    // True when the socket is ready or poll itself failed, false once the limit has passed;
    // without a limit it waits as long as it takes. The time left is worked out anew on each
    // round, so interruptions don't extend it.
    bool wait(short events, std::optional<Clock::time_point> limit) {
        for (;;) {
            int ms = -1;
            if (limit) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - Clock::now()).count();
                if (left <= 0) return false;
                ms = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
            }
            pollfd p{fd_, events, 0};
            int r = poll(&p, 1, ms);
            if (r > 0) return true;
            if (r == 0) return false;
            if (errno != EINTR) return true;  // the call that follows reports it
        }
    }
    std::string timed_out() const {
        return "Operation timed out after " + std::to_string(req_.total_timeout_ms) + " milliseconds";
    }

    const HttpRequest& req_;
    int fd_ = -1;
    std::optional<Clock::time_point> end_;
};

// A chunked body, taken as it arrives: what has come of a chunk goes to the body at once, so the body's cap
// holds whatever size a chunk announces.
class Chunks {
public:
    // Moves what `raw` holds of the body into `body`; true once the last chunk has come.
    bool take(std::string& raw, std::string& body, std::optional<std::string>& error) {
        // State carries over between calls: from "5\r\nhel", take appends "hel" and keeps left_ at
        // 2, and the next call goes on with "lo".
        size_t at = 0;
        bool done = false;
        while (!error) {
            if (in_data_) {
                const size_t n = std::min(left_, raw.size() - at);
                body.append(raw, at, n);
                at += n;
                left_ -= n;
                // When the data is complete but its line end is not, in_data_ stays true and the
                // next call checks the line end alone, as left_ is 0.
                if (left_ > 0 || raw.size() - at < 2) break;
                if (raw.compare(at, 2, "\r\n") != 0) {
                    error = "Malformed chunk";
                    break;
                }
                at += 2;
                in_data_ = false;
                continue;
            }
            const size_t eol = raw.find("\r\n", at);
            if (eol == std::string::npos) {
                if (raw.size() - at > kMaxChunkLine) error = "Malformed chunk size";
                break;
            }
            // "1a" or "1a;name=value"
            size_t size = 0, i = at;
            // At most 15 hex digits, or 60 bits, so a 64-bit size can't overflow; a 16th digit is
            // refused below. "1a" gives 1 * 16 + 10 = 26.
            for (; i < eol && i - at < 15 && std::isxdigit(static_cast<unsigned char>(raw[i])); ++i) {
                const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw[i])));
                size = size * 16 + static_cast<size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            }
            if (i == at || (i < eol && raw[i] != ';' && raw[i] != ' ' && raw[i] != '\t')) {
                error = "Malformed chunk size";
                break;
            }
            at = eol + 2;
            if (size == 0) {
                done = true;  // trailers, if any, are not needed
                break;
            }
            left_ = size;
            in_data_ = true;
        }
        // Only what was used is removed; a partial line stays for the next bytes.
        raw.erase(0, at);
        return done;
    }

private:
    static constexpr size_t kMaxChunkLine = 1024;
    size_t left_ = 0;
    bool in_data_ = false;
};

}  // namespace

HttpAnswer loopback_request(const HttpRequest& req) {
    HttpAnswer a;
    auto target = loopback_target(req.url);
    if (!target) {
        a.error = "not an address on this machine's loopback: " + req.url;
        return a;
    }
    std::string head = (req.post ? "POST " : "GET ") + target->path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(target->port) + "\r\nConnection: close\r\n";
    std::vector<std::string> headers = req.headers;
    if (!req.user_agent.empty()) headers.push_back("User-Agent: " + req.user_agent);
    for (const auto& h : headers) {
        // The length 3 keeps the zero byte in the set. A line break inside a header would start
        // another header or end the head.
        if (h.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            a.error = "a header holds a line break";
            return a;
        }
        head += h + "\r\n";
    }
    if (req.post) head += "Content-Length: " + std::to_string(req.post->size()) + "\r\n";
    head += "\r\n";
    if (req.post) head += *req.post;

    Connection conn(req);
    if (auto e = conn.open(target->port)) {
        a.error = e;
        return a;
    }
    if (auto e = conn.send_all(head)) {
        a.error = e;
        return a;
    }

    std::string raw;
    std::optional<std::string> error;
    size_t head_end = std::string::npos;
    bool open = true;
    // an interim answer (100 Continue) comes before the one that counts
    for (a.status = 0; a.status < 200;) {
        // Searched before the first read too, since the final header may have come along with an
        // interim one.
        while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
            if (raw.size() > kMaxHead) {
                a.error = "the answer's header is too long";
                return a;
            }
            if (!(open = conn.receive(raw, error))) break;
        }
        if (head_end == std::string::npos) {
            a.error = error ? error : std::optional<std::string>(raw.empty() ? "Empty reply from server" : "Incomplete answer");
            return a;
        }
        // "HTTP/1.1 200 OK"
        if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12 || raw[8] != ' ' ||
            !std::isdigit(static_cast<unsigned char>(raw[9])) || !std::isdigit(static_cast<unsigned char>(raw[10])) ||
            !std::isdigit(static_cast<unsigned char>(raw[11])) || raw[9] == '0') {
            a.error = "Malformed HTTP answer";
            return a;
        }
        a.status = std::stol(raw.substr(9, 3));
        if (a.status < 200) raw.erase(0, head_end + 4);
    }
    std::optional<size_t> length;
    bool chunked = false;
    // Starts after the status line. Each line ends at head_end at the latest, so eol is never
    // npos.
    for (size_t at = raw.find("\r\n") + 2; at < head_end;) {
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        at = eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, npos erases everything and npos + 1 is 0, so it ends up
        // empty.
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        if (name == "content-length") {
            // 18 digits fit in 64 bits, so stoull can't throw.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18) {
                a.error = "Malformed Content-Length";
                return a;
            }
            length = std::stoull(value);
        } else if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
            chunked = true;
        }
    }
    raw.erase(0, head_end + 4);

    std::string& body = a.body;
    Chunks chunks;
    bool complete = false;
    // Each round uses what raw holds before it reads more, so a body that came along with the
    // header needs no further read, and the last bytes are still handled after the connection has
    // ended.
    for (;;) {
        // Chunked framing wins over Content-Length, whose count is then ignored.
        if (chunked) {
            complete = chunks.take(raw, body, error);
            if (error) break;
        } else {
            body += raw;
            raw.clear();
            // without a length, the answer ends with the connection
            complete = length ? body.size() >= *length : !open && !error;
            // Cuts bytes beyond the announced length before the cap is checked, so surplus alone
            // can't mark the answer too large.
            if (length && complete) body.resize(*length);
        }
        if (body.size() > req.max_bytes) {
            body.resize(req.max_bytes);
            a.too_large = true;
            return a;
        }
        if (complete || !open) break;
        open = conn.receive(raw, error);
    }
    // A read error or a malformed chunk comes first; otherwise an end before the announced length
    // or the last chunk is reported as partial.
    if (error)
        a.error = error;
    else if (!complete)
        a.error = "Transferred a partial answer";
    return a;
}

}  // namespace wyk::platform
