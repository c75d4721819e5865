/*
 * Talks JSON-RPC to MCP tool servers over two transports behind one Connection interface: HTTP
 * posts, or a child program that exchanges one JSON message per line. connect_http and
 * connect_stdio check their input, do the initialize handshake and hand over a connection that is
 * ready for requests; list_tools then works on either kind. Over HTTP a request runs on a thread
 * of its own and leaves its answer in a shared Exchange, while for a program one reader thread
 * puts answers into slots keyed by request id. In both cases the caller wakes at least every 100
 * ms to look at its stop function and its deadline. A connection that broke stays broken and keeps
 * its first reason, so the owner has to connect anew.
 */
#include "services/mcp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/child_env.h"
#include "core/http_types.h"
#include "core/text.h"
#include "services/agent_instructions.h"
#include "services/process.h"

namespace wyk::backend::mcp {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Offered in the handshake, and assumed when the server's answer names no version.
constexpr const char* kProtocolVersion = "2025-06-18";
constexpr size_t kMaxBody = 4 * 1024 * 1024;  // one message from a server
constexpr size_t kMaxStderrTail = 600;         // what a failed program's error output adds to its reason
// Bounds list_tools against a server that keeps handing out cursors.
constexpr int kMaxPages = 50;
// The three limits act differently: a tool with a longer name is left out, a longer description is
// cut, and a larger schema is replaced by an open one.
constexpr size_t kMaxToolName = 128;
constexpr size_t kMaxDescription = 4000;
constexpr size_t kMaxSchema = 64 * 1024;

json message(int id, const std::string& method, const json& params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// Has no id, which is what tells the receiver that no answer is expected.
json notification(const std::string& method, const json& params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

json initialize_params() {
    return {{"protocolVersion", kProtocolVersion},
            {"capabilities", json::object()},
            {"clientInfo", {{"name", "wyk-standin"}, {"version", "1.0.0"}}}};
}

// The result of an answer, or the error it carries as text.
std::optional<json> result_of(const json& answer, std::string& error) {
    // An error takes precedence over a result. The contains checks must come first, because
    // operator[] on a const json requires the key to exist.
    if (answer.contains("error")) {
        const json& e = answer["error"];
        error = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>()
                                                                                     : "The server answered an error";
        return std::nullopt;
    }
    if (!answer.contains("result") || !answer["result"].is_object()) {
        error = "The server's answer has no result";
        return std::nullopt;
    }
    return answer["result"];
}

// Searches batches recursively. The id alone is not enough: a server numbers its own requests too,
// so a message counts as an answer only when it carries a result or an error.
std::optional<json> matching(const json& message, int id) {
    if (message.is_array()) {
        for (const auto& m : message)
            if (auto hit = matching(m, id)) return hit;
        return std::nullopt;
    }
    if (message.is_object() && message.contains("id") && message["id"] == id &&
        (message.contains("result") || message.contains("error")))
        return message;
    return std::nullopt;
}

std::string stopped_or_late(bool stopped) { return stopped ? "Stopped by the user" : "The server did not answer in time"; }

// ---- streamable HTTP ---------------------------------------------------------------------------------------

struct Url {
    std::string host, port, target;
};

std::optional<Url> parse_url(const std::string& url, std::string& error) {
    static const std::regex shape(R"(^http://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.\-]+)(:([0-9]{1,5}))?(/[^\s#]*)?$)");
    std::smatch m;
    // Tested before the general pattern so that https gets a reason of its own instead of "Not an
    // http address".
    if (url.rfind("https://", 0) == 0) {
        error = "The stand-in reaches tool servers over plain http only";
        return std::nullopt;
    }
    if (!std::regex_match(url, m, shape)) {
        error = "Not an http address";
        return std::nullopt;
    }
    Url u;
    // Group 1 is the host, 3 the port without its colon, 4 the path. "localhost:8080/mcp" after
    // the scheme gives localhost, 8080 and /mcp; "localhost" alone gets port 80 and "/".
    u.host = m[1].str();
    // The resolver takes a bare IPv6 address, without the brackets a URL needs.
    if (u.host.front() == '[') u.host = u.host.substr(1, u.host.size() - 2);
    u.port = m[3].matched ? m[3].str() : "80";
    u.target = m[4].matched ? m[4].str() : "/";
    return u;
}

// One exchange's failure: the server is gone (the session must be made again) or only this request failed.
enum class Failure { none, request, session };

// Holds what outlasts a single exchange: the address, the configured headers, the session id and
// the protocol version. Every message opens a connection of its own, so sends may overlap on
// several threads; the two strings that change are guarded by mutex_, which is not held during
// network calls. It is owned through shared_ptr because detached threads may still use it after
// the HttpConnection is gone.
class HttpSession {
public:
    HttpSession(Url url, std::map<std::string, std::string> headers) : url_(std::move(url)), headers_(std::move(headers)) {}

    // Sends one message; for a request (id > 0) answers its JSON-RPC answer, for a notification nothing.
    std::optional<json> send(const json& message, int id, Clock::time_point deadline, std::string& error,
                             Failure& failure) {
        net::io_context ioc;
        beast::tcp_stream stream(ioc);
        // Starts from the worst case: an error before a successful status arrives, such as a
        // refused connection, means the server is gone. The steps below narrow it to this request
        // alone.
        failure = Failure::session;
        auto expire = [&] {
            auto left = deadline - Clock::now();
            // A deadline that has already passed throws the same timeout error the catch below
            // reports as late.
            if (left <= Clock::duration::zero()) throw beast::system_error(beast::error::timeout);
            stream.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        };
        try {
            expire();
            tcp::resolver resolver(ioc);
            stream.connect(resolver.resolve(url_.host, url_.port));
            http::request<http::string_body> req{http::verb::post, url_.target, 11};
            req.set(http::field::host, url_.host + ":" + url_.port);
            req.set(http::field::content_type, "application/json");
            req.set(http::field::accept, "application/json, text/event-stream");
            req.set(http::field::user_agent, "wyk-standin");
            // Configured headers that this client sets itself, or whose value holds a line break,
            // are left out without an error; a line break would start another header line.
            for (const auto& [k, v] : headers_)
                if (header_name_problem(k).empty() && v.find_first_of("\r\n") == std::string::npos) req.set(k, v);
            {
                // Both are empty for the initialize message; later messages carry what the
                // handshake brought.
                std::lock_guard lock(mutex_);
                if (!session_.empty()) req.set("Mcp-Session-Id", session_);
                if (!protocol_.empty()) req.set("MCP-Protocol-Version", protocol_);
            }
            req.body() = message.dump();
            req.prepare_payload();
            expire();
            http::write(stream, req);

            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            // Counts the whole body, for an event stream the sum of its events; beyond 4 MB
            // reading fails and the catch below reports it.
            parser.body_limit(kMaxBody);
            expire();
            http::read_header(stream, buffer, parser);
            auto& res = parser.get();
            unsigned status = res.result_int();
            // Stored even when the status is a failure, since the header is handled before the
            // status is judged.
            if (auto s = res.find("mcp-session-id"); s != res.end()) {
                std::lock_guard lock(mutex_);
                session_ = std::string(s->value());
            }
            // A 404 keeps Failure::session, so the connection is given up; a 500, say, fails this
            // request and leaves the connection usable.
            if (status < 200 || status > 299) {
                error = "The server answered HTTP " + std::to_string(status);
                // a session the server no longer knows is made again
                if (status != 404) failure = Failure::request;
                return std::nullopt;
            }
            failure = Failure::request;
            // This is an optional that holds JSON null, not an empty one: handshake uses
            // has_value() to tell a notification that went through from one that failed.
            if (id <= 0) return json();  // a notification: 202 and no body
            std::string type(res[http::field::content_type]);
            bool events = type.find("text/event-stream") != std::string::npos;
            // An event stream may stay open after the answer: read until the answer is there.
            while (!parser.is_done()) {
                expire();
                http::read_some(stream, buffer, parser);
                // The body read so far is searched again from its start after each piece, because
                // an event may arrive split over several reads.
                if (events)
                    if (auto hit = answer_in_event_stream(res.body(), id)) return hit;
            }
            if (events) {
                // A server may end the stream without the blank line that closes its last event;
                // the added newlines close it, so an answer in it is still found.
                if (auto hit = answer_in_event_stream(res.body() + "\n\n", id)) return hit;
                error = "The server's event stream ended without an answer";
                return std::nullopt;
            }
            auto parsed = parse_json(res.body());
            if (!parsed) {
                error = "The server's answer is not JSON";
                return std::nullopt;
            }
            if (auto hit = matching(*parsed, id)) return hit;
            error = "The server's answer does not answer the request";
            return std::nullopt;
        } catch (const beast::system_error& e) {
            bool late = e.code() == beast::error::timeout;
            error = late ? "The server did not answer in time" : "Cannot reach the server: " + e.code().message();
            // A slow server is not taken for a lost one: the next request may still use the
            // session.
            if (late) failure = Failure::request;
            return std::nullopt;
        }
    }

    void initialized(const std::string& protocol) {
        std::lock_guard lock(mutex_);
        // Set after the initialize answer, so the version header starts with the message that
        // follows it.
        protocol_ = protocol;
    }

    // Ends the session on the server, when it gave one; failures do not matter here.
    void close() {
        std::string session;
        {
            std::lock_guard lock(mutex_);
            // Taking the id out under the lock lets the network calls run without it, and a second
            // close finds nothing left to end.
            session.swap(session_);
        }
        if (session.empty()) return;
        try {
            net::io_context ioc;
            beast::tcp_stream stream(ioc);
            stream.expires_after(std::chrono::seconds(2));
            tcp::resolver resolver(ioc);
            stream.connect(resolver.resolve(url_.host, url_.port));
            http::request<http::empty_body> req{http::verb::delete_, url_.target, 11};
            req.set(http::field::host, url_.host + ":" + url_.port);
            req.set("Mcp-Session-Id", session);
            http::write(stream, req);
            beast::flat_buffer buffer;
            http::response<http::string_body> res;
            http::read(stream, buffer, res);
        } catch (const std::exception&) {
        }
    }

private:
    const Url url_;
    const std::map<std::string, std::string> headers_;
    std::mutex mutex_;
    std::string session_, protocol_;
};

// What a request sent on a thread of its own leaves for its caller.
struct Exchange {
    std::mutex mutex;
    std::condition_variable cv;
    // Set last, under the mutex, once the other fields are filled. An empty answer then means
    // failure, and error and failure say which kind.
    bool done = false;
    std::optional<json> answer;
    std::string error;
    Failure failure = Failure::none;
};

// Wraps an HttpSession with request ids, stopping and the closed or broken state. Neither flag is
// ever reset, so a connection that is no longer alive refuses further requests.
class HttpConnection : public Connection {
public:
    explicit HttpConnection(std::shared_ptr<HttpSession> session) : session_(std::move(session)) {}
    ~HttpConnection() override { close(); }

    // The handshake, on the caller's thread.
    bool handshake(Clock::time_point deadline, std::string& error) {
        Failure failure;
        // next_id_ starts at 1, so the message gets the id 1 that is passed along for matching.
        // This holds only while the handshake is the first use of the connection.
        auto init = session_->send(message(next_id_++, "initialize", initialize_params()), 1, deadline, error, failure);
        if (!init) return false;
        auto result = result_of(*init, error);
        if (!result) return false;
        // Must come before the notification below, which already carries the agreed version in its
        // header.
        session_->initialized(result->value("protocolVersion", kProtocolVersion));
        return session_->send(notification("notifications/initialized"), 0, deadline, error, failure).has_value();
    }

    std::optional<json> request(const std::string& method, const json& params, Clock::time_point deadline,
                                const std::function<bool()>& stop, std::string& error) override {
        if (!alive()) {
            error = broken_reason();
            return std::nullopt;
        }
        int id = next_id_++;
        // Shared by the caller and the thread: whichever finishes last frees it, so the caller may
        // give up and return while the exchange is still running.
        auto exchange = std::make_shared<Exchange>();
        // The exchange runs by itself, so a stop is answered at once; it ends at its deadline at the latest.
        std::thread([session = session_, m = message(id, method, params), id, deadline, exchange] {
            std::string e;
            Failure f;
            auto a = session->send(m, id, deadline, e, f);
            std::lock_guard lock(exchange->mutex);
            exchange->answer = std::move(a);
            exchange->error = std::move(e);
            exchange->failure = f;
            exchange->done = true;
            exchange->cv.notify_all();
        }).detach();
        std::unique_lock lock(exchange->mutex);
        bool stopped = false;
        // The wait ends early when an answer comes; otherwise it wakes after 100 ms to look again.
        // stop() is called with the exchange's mutex held, so a slow one delays the thread in
        // handing over its answer.
        while (!exchange->done) {
            if ((stopped = stop && stop()) || Clock::now() >= deadline || closed_) break;
            exchange->cv.wait_for(lock, 100ms);
        }
        if (!exchange->done) {
            // Nothing below needs the exchange any more. If the thread still gets an answer, it
            // stores it where nobody reads it.
            lock.unlock();
            cancel(id, stopped);
            error = closed_ ? "The connection to the server was closed" : stopped_or_late(stopped);
            return std::nullopt;
        }
        if (!exchange->answer) {
            error = exchange->error;
            // Only a lost session breaks the connection; after a failed request the next one may
            // go through.
            if (exchange->failure == Failure::session) broke(exchange->error);
            return std::nullopt;
        }
        return result_of(*exchange->answer, error);
    }

    bool alive() override { return !closed_ && !broken_; }
    std::string broken_reason() override {
        std::lock_guard lock(mutex_);
        return reason_.empty() ? "The connection to the server was closed" : reason_;
    }
    // Streamable HTTP brings the server's notices only on a stream this client does not open: the list is
    // read again by whoever keeps the session.
    bool take_tools_changed() override { return false; }
    void close() override {
        // The first call alone ends the session; the destructor calls close again and returns
        // here.
        if (closed_.exchange(true)) return;
        session_->close();
    }

private:
    void broke(const std::string& why) {
        std::lock_guard lock(mutex_);
        // The first reason stays, as later failures tend to follow from it. It is written before
        // broken_ because alive() reads that flag without the mutex.
        if (reason_.empty()) reason_ = why;
        broken_ = true;
    }
    void cancel(int id, bool stopped) {
        // Captures the session and not this, so the connection may be destroyed in the meantime.
        // The outcome is dropped: the caller has its error already.
        std::thread([session = session_, id, stopped] {
            std::string e;
            Failure f;
            session->send(notification("notifications/cancelled",
                                       {{"requestId", id}, {"reason", stopped ? "stopped by the user" : "timed out"}}),
                          0, Clock::now() + 2s, e, f);
        }).detach();
    }

    std::shared_ptr<HttpSession> session_;
    std::atomic<int> next_id_{1};
    std::atomic<bool> closed_{false}, broken_{false};
    std::mutex mutex_;
    std::string reason_;
};

// ---- a program on standard streams -------------------------------------------------------------------------

void close_fd(int& fd) {
    // The -1 makes a second call harmless, and it is the mark by which write_line and poll know a
    // closed descriptor.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs a program and speaks to it over its standard streams. One reader thread does the reading,
// from both outputs, while requests come from other threads. mutex_ guards answers_, broken_ and
// reason_; write_mutex_ keeps lines whole and guards to_; reap_mutex_ guards the exit status;
// close_mutex_ makes a second closer wait for the first.
class StdioConnection : public Connection {
public:
    ~StdioConnection() override { close(); }

    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string& error) {
        int in[2], out[2], err[2];
        // Close-on-exec keeps these descriptors out of the programs started here. A child that
        // held the writing end of its own input would not see that input end when it is closed on
        // this side.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
            pipe2(wake_, O_CLOEXEC) != 0) {
            error = std::string("Cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The copies made by dup2 do not carry the close-on-exec flag, so the child keeps just its
        // 0, 1 and 2.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 gives the child a new process group named after its own pid, so a Ctrl-C in the
        // terminal meant for this program does not reach it.
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> vars;
        // An inherited variable gives way to a configured one of the same name; otherwise the name
        // would be in the list twice.
        for (auto& kv : child_environment())
            if (!env.count(kv.substr(0, kv.find('=')))) vars.push_back(std::move(kv));
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        // Inherited by everything the server starts: found again at stop, even after leaving the session.
        static std::atomic<unsigned> runs{0};
        // The second server started by process 4321 gets "4321-2" as its value. The counter tells
        // apart servers of the same parent, which the pid alone cannot.
        marker_ = "WYK_TOOL_SERVER_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        vars.push_back(marker_);
        std::vector<char*> envp = environment_pointers(vars), args;
        // posix_spawnp wants pointers to mutable characters; these point into the copy, which has
        // to live until the call returns.
        std::vector<std::string> copy = argv;
        for (auto& s : copy) args.push_back(s.data());
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends were closed above. If this process kept the writing end of the output,
        // the reader would never see it end.
        to_ = in[1];
        from_ = out[0];
        errors_ = err[0];
        // posix_spawnp returns the error number instead of setting errno. With pid_ back at -1,
        // close() signals and waits for nothing.
        if (rc != 0) {
            pid_ = -1;
            error = "Cannot start " + argv[0] + ": " + std::strerror(rc);
            return false;
        }
        // Applies to the whole process: writing to a server that has ended then fails with an
        // error that write_line reports, instead of killing this program.
        signal(SIGPIPE, SIG_IGN);
        // Started last, because the loop uses the descriptors set above without a lock.
        reader_ = std::thread([this] { read_loop(); });
        return true;
    }

    std::optional<json> request(const std::string& method, const json& params, Clock::time_point deadline,
                                const std::function<bool()>& stop, std::string& error) override {
        int id = next_id_++;
        {
            std::lock_guard lock(mutex_);
            if (broken_) {
                error = reason_;
                return std::nullopt;
            }
            // The slot must exist before the line is written: handle() drops an answer whose id
            // has no slot, and a quick server may answer at once.
            answers_[id] = std::nullopt;
        }
        if (!write_line(message(id, method, params).dump())) {
            // a program that closed its input has ended, or is ending: its output tells why
            std::unique_lock lock(mutex_);
            answers_.erase(id);
            // Gives the reader up to 2 seconds to notice the end and record the exit code and
            // error output, which say more than the failed write.
            cv_.wait_until(lock, std::min(deadline, Clock::now() + 2s), [&] { return broken_; });
            error = broken_ ? reason_ : "The server closed its input";
            return std::nullopt;
        }
        std::unique_lock lock(mutex_);
        bool stopped = false;
        for (;;) {
            auto& slot = answers_[id];
            // Looked at before broken_, so an answer that arrived just before the program ended is
            // still returned.
            if (slot) {
                json answer = std::move(*slot);
                answers_.erase(id);
                lock.unlock();
                return result_of(answer, error);
            }
            if (broken_) {
                answers_.erase(id);
                error = reason_;
                return std::nullopt;
            }
            if ((stopped = stop && stop()) || Clock::now() >= deadline) break;
            cv_.wait_for(lock, 100ms);
        }
        // With the slot gone, an answer that comes too late is ignored by handle().
        answers_.erase(id);
        // Released before writing: a write blocked on a full pipe would otherwise also hold up the
        // reader, which needs this mutex to deliver answers.
        lock.unlock();
        write_line(notification("notifications/cancelled",
                                {{"requestId", id}, {"reason", stopped ? "stopped by the user" : "timed out"}})
                       .dump());
        error = stopped_or_late(stopped);
        return std::nullopt;
    }

    void notify(const json& m) { write_line(m.dump()); }

    bool alive() override {
        std::lock_guard lock(mutex_);
        return !broken_;
    }
    std::string broken_reason() override {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    // Reading clears the flag, so several notices since the last call are reported as one.
    bool take_tools_changed() override { return tools_changed_.exchange(false); }

    void close() override {
        std::lock_guard once(close_mutex_);
        if (closed_) return;
        closed_ = true;
        // Comes before the program is ended, so waiting requests wake with this reason and not
        // with the exit that the reader would report.
        break_with("The connection to the server was closed");
        if (pid_ > 0) end_process_tree(pid_, marker_, [this] { return reap(); });
        // The reader polls without a timeout; this byte wakes it even when a surviving process
        // still holds the output pipes open.
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        // Joined before the descriptors are closed, since the reader uses them without a lock.
        // After a failed start there is no reader and this is skipped.
        if (reader_.joinable()) reader_.join();
        if (pid_ > 0 && !reap()) {
            std::lock_guard lock(reap_mutex_);
            // Waits for as long as it takes, so no zombie process is left behind.
            if (!reaped_) waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
        {
            // Another thread may be inside write_line; without the lock it could write to a number
            // that has been closed and given to another file.
            std::lock_guard lock(write_mutex_);
            close_fd(to_);
        }
        close_fd(from_);
        close_fd(errors_);
        close_fd(wake_[0]);
        close_fd(wake_[1]);
    }

private:
    bool write_line(const std::string& line) {
        std::lock_guard lock(write_mutex_);
        if (to_ < 0) return false;
        // One message is one line: dump() without indentation escapes line breaks inside strings,
        // so the added newline is the only one.
        std::string text = line + "\n";
        for (size_t done = 0; done < text.size();) {
            // A pipe may accept just part of the text; the loop goes on from what was taken. The
            // lock above keeps the reader's own replies from landing in between.
            ssize_t n = ::write(to_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // True once the program was reaped (its status kept).
    bool reap() {
        std::lock_guard lock(reap_mutex_);
        // Called by the reader and by close(). Once the program is reaped its pid may belong to
        // another process, so waitpid must not run again.
        if (reaped_) return true;
        int status = 0;
        // With WNOHANG waitpid returns 0 while the program still runs, which counts as not reaped
        // yet.
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = status;
        return true;
    }

    void break_with(const std::string& why) {
        std::lock_guard lock(mutex_);
        // Keeps the first reason, but waiters are notified either way.
        if (!broken_) {
            broken_ = true;
            reason_ = why;
        }
        cv_.notify_all();
    }

    // Why the program's output ended: its exit, and the last of what it wrote on its error output.
    std::string ended_reason() {
        // The output can end slightly before the program does, so its exit status is awaited for
        // up to 25 × 20 ms, half a second.
        for (int i = 0; i < 25 && !reap(); ++i) std::this_thread::sleep_for(20ms);
        std::string why = "The server stopped";
        {
            std::lock_guard lock(reap_mutex_);
            if (reaped_ && status_ && WIFEXITED(*status_)) why += " (exit code " + std::to_string(WEXITSTATUS(*status_)) + ")";
            else if (reaped_ && status_ && WIFSIGNALED(*status_)) why += " (signal " + std::to_string(WTERMSIG(*status_)) + ")";
        }
        // the last of what it wrote, on one line
        size_t from = stderr_tail_.size() > kMaxStderrTail ? stderr_tail_.size() - kMaxStderrTail : 0;
        while (from < stderr_tail_.size() && (static_cast<unsigned char>(stderr_tail_[from]) & 0xC0) == 0x80) ++from;
        // With 1,000 bytes kept, the excerpt starts at 400. That may fall inside a UTF-8
        // character, so the loop above moves on past continuation bytes to the start of the next
        // one.
        std::string tail = plain_excerpt(std::string_view(stderr_tail_).substr(from), kMaxStderrTail);
        return tail.empty() ? why : why + ": " + tail;
    }

    void handle(const std::string& line) {
        auto m = parse_json(line);
        if (!m || !m->is_object()) return;  // not a protocol line
        // The two fields tell the kinds apart: an id without a method is an answer, a method
        // without an id a notification, and both together a request from the server.
        bool has_method = m->contains("method") && (*m)["method"].is_string();
        if (!has_method && m->contains("id") && (*m)["id"].is_number_integer()) {
            std::lock_guard lock(mutex_);
            // An id without a slot belongs to a request that was given up, and its answer is
            // dropped.
            auto it = answers_.find((*m)["id"].get<int>());
            if (it != answers_.end()) {
                it->second = std::move(*m);
                cv_.notify_all();
            }
            return;
        }
        if (!has_method) return;
        std::string method = (*m)["method"];
        if (!m->contains("id")) {  // a notification
            if (method == "notifications/tools/list_changed") tools_changed_ = true;
            return;
        }
        // The server's own requests: a ping is answered; this client offers nothing else.
        json answer = {{"jsonrpc", "2.0"}, {"id", (*m)["id"]}};
        // Unknown requests get JSON-RPC's "method not found" code, so the server is not left
        // waiting for a reply.
        if (method == "ping") answer["result"] = json::object();
        else answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
        write_line(answer.dump());
    }

    // Runs on the reader thread until the output ends, a message grows too long or close() wakes
    // it. Leaving on close() records no reason, as close() has set one already.
    void read_loop() {
        std::string buffer;
        for (;;) {
            pollfd p[3] = {{from_, POLLIN, 0}, {errors_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int r = ::poll(p, 3, -1);  // a closed error output (-1) is left out by poll
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (p[2].revents & POLLIN) || closed_) return;
            char chunk[65536];
            // The error output is read along with the answers; a program that fills that pipe with
            // nobody reading it would block and stop answering.
            if (p[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = ::read(errors_, chunk, sizeof chunk);
                if (n > 0) {
                    stderr_tail_.append(chunk, static_cast<size_t>(n));
                    // Beyond 2,400 bytes the last 1,200 are kept: more than a reason shows, and
                    // the text is not shifted on every read.
                    if (stderr_tail_.size() > 4 * kMaxStderrTail) stderr_tail_.erase(0, stderr_tail_.size() - 2 * kMaxStderrTail);
                } else if (n == 0) {
                    close_fd(errors_);
                }
            }
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // drain what the program still wrote on its error output before it ended
                if (errors_ >= 0)
                    for (ssize_t e; (e = ::read(errors_, chunk, sizeof chunk)) > 0;)
                        stderr_tail_.append(chunk, static_cast<size_t>(e));
                break_with(ended_reason());
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            // A read may bring part of a line or several at once; complete lines are handled and
            // the rest waits for the next read.
            for (size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                handle(line);
            }
            // What is left here is one unfinished line, so the limit applies to a single message
            // and not to several that came together.
            if (buffer.size() > kMaxBody) {
                break_with("The server sent a message longer than " + std::to_string(kMaxBody / (1024 * 1024)) + " MB");
                return;
            }
        }
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, errors_ = -1;
    int wake_[2] = {-1, -1};
    std::string marker_;
    std::thread reader_;
    std::string stderr_tail_;  // the reader's own
    std::atomic<int> next_id_{1};
    std::atomic<bool> tools_changed_{false};
    std::atomic<bool> closed_{false};
    std::mutex mutex_, write_mutex_, close_mutex_, reap_mutex_;
    std::condition_variable cv_;
    // An entry exists while a request waits for that id; nullopt in it means no answer has come
    // yet.
    std::map<int, std::optional<json>> answers_;
    bool broken_ = false;
    std::string reason_;
    bool reaped_ = false;
    // Set by reap() alone; it stays empty when close() had to do the final blocking wait.
    std::optional<int> status_;
};

}  // namespace

// An empty result means the name can be used. HttpSession applies the same check and leaves out
// the headers that fail it.
std::string header_name_problem(const std::string& name) {
    static const std::string tchar = "!#$%&'*+-.^_`|~";
    if (name.empty()) return "A header name is empty";
    // Bytes from 0x80 up are refused before isalnum is asked, because its answer for them depends
    // on the locale.
    for (unsigned char c : name)
        if (c >= 0x80 || (!std::isalnum(c) && tchar.find(static_cast<char>(c)) == std::string::npos))
            return "Header names are letters, digits and !#$%&'*+-.^_`|~ only";
    static const char* const kOwn[] = {"host", "content-length", "transfer-encoding", "connection", "content-type",
                                       "accept", "user-agent", "mcp-session-id", "mcp-protocol-version",
                                       "keep-alive", "upgrade", "te", "trailer", "expect"};
    // Header names ignore case, so "Host" and "HOST" have to match the list alike.
    std::string lower;
    for (unsigned char c : name) lower.push_back(static_cast<char>(std::tolower(c)));
    for (const char* own : kOwn)
        if (lower == own) return "The header " + name + " is set by the stand-in itself";
    return {};
}

// Takes the body from its start, complete or not, so it can be called again as more arrives.
// Messages that are not the wanted answer, such as progress notices, are passed over.
std::optional<json> answer_in_event_stream(const std::string& body, int id) {
    // Events end with a blank line; their data lines join with newlines.
    std::string data;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        // An event whose closing blank line has not arrived yet is not parsed; the next call sees
        // it whole.
        if (end == std::string::npos) break;  // an unfinished line
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.empty()) {
            if (!data.empty()) {
                if (auto message = parse_json(data))
                    if (auto hit = matching(*message, id)) return hit;
            }
            data.clear();
        } else if (line.rfind("data:", 0) == 0) {
            std::string part = line.substr(5);
            // The format allows one space after the colon; further spaces belong to the data.
            if (!part.empty() && part.front() == ' ') part.erase(0, 1);
            if (!data.empty()) data += '\n';
            data += part;
        }
    }
    return std::nullopt;
}

std::string env_name_problem(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos ||
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return "\"" + name + "\" is not a variable name";
    // Compared in upper case, so "path" is refused just like "PATH".
    std::string upper;
    for (unsigned char c : name) upper.push_back(static_cast<char>(std::toupper(c)));
    static const char* const kNames[] = {
        "PATH", "NODE_OPTIONS", "NODE_PATH", "NODE_REPL_EXTERNAL_MODULE", "BASH_ENV", "ENV", "SHELLOPTS",
        "BASHOPTS", "PS4", "PROMPT_COMMAND", "IFS", "PERL5OPT", "PERL5LIB", "PERLLIB", "PERL5DB", "RUBYOPT",
        "RUBYLIB", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "CLASSPATH", "GCONV_PATH",
        "GIO_MODULE_DIR", "GIO_EXTRA_MODULES", "GTK_MODULES", "GTK_PATH", "TCLLIBPATH", "PHPRC",
        "PHP_INI_SCAN_DIR", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_EXEC_PATH", "GIT_ASKPASS", "GIT_PROXY_COMMAND",
        "GIT_EXTERNAL_DIFF", "GIT_PAGER", "GIT_EDITOR"};
    static const char* const kPrefixes[] = {"LD_", "DYLD_", "PYTHON", "NPM_CONFIG_", "BASH_FUNC_", "GIT_CONFIG",
                                            "LUA_INIT", "LUA_PATH", "LUA_CPATH"};
    // Names must match as a whole, prefixes at the start: "PYTHON" also covers PYTHONPATH, while
    // "ENV" refuses that name alone and not ENVIRONMENT.
    bool refused = std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return upper == n; }) ||
                   std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                               [&](const char* p) { return upper.rfind(p, 0) == 0; });
    return refused ? name + " cannot be set for a tool server: it changes which code the program loads or runs" : "";
}

std::unique_ptr<Connection> connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                                         int timeout_ms, std::string& error) {
    auto parsed = parse_url(url, error);
    if (!parsed) return nullptr;
    auto c = std::make_unique<HttpConnection>(std::make_shared<HttpSession>(*parsed, headers));
    // On failure the connection is destroyed on return, and its destructor ends a session the
    // server may already have opened.
    if (!c->handshake(Clock::now() + std::chrono::milliseconds(timeout_ms), error)) return nullptr;
    return c;
}

std::unique_ptr<Connection> connect_stdio(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env, int timeout_ms,
                                          std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "No command";
        return nullptr;
    }
    // Names are checked before anything is started, so a refused one leaves no process behind.
    for (const auto& [name, value] : env)
        if (std::string problem = env_name_problem(name); !problem.empty()) {
            error = problem;
            return nullptr;
        }
    auto c = std::make_unique<StdioConnection>();
    if (!c->start(argv, env, error)) return nullptr;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The empty stop function means that the deadline alone, not the user, can cut the handshake
    // short. If it fails, the destructor ends the program.
    auto init = c->request("initialize", initialize_params(), deadline, {}, error);
    if (!init) return nullptr;
    // Sent after the initialize answer and before the connection is handed out, so it precedes the
    // caller's first request.
    c->notify(notification("notifications/initialized"));
    return c;
}

// Follows the server's cursors page by page under one common deadline. If a page fails the whole
// list fails, so a caller never mistakes part of a list for the full one.
std::optional<std::vector<ToolInfo>> list_tools(Connection& c, Clock::time_point deadline, std::string& error,
                                                size_t max) {
    std::vector<ToolInfo> tools;
    json cursor;
    for (int page = 0; page < kMaxPages; ++page) {
        json params = json::object();
        // The first request carries no cursor; later ones pass back the string the server gave.
        if (cursor.is_string()) params["cursor"] = cursor;
        auto result = c.request("tools/list", params, deadline, {}, error);
        if (!result) return std::nullopt;
        if (!result->contains("tools") || !(*result)["tools"].is_array()) {
            error = "The server's tool list is not a list";
            return std::nullopt;
        }
        for (const auto& t : (*result)["tools"]) {
            if (tools.size() >= max) break;
            if (!t.is_object() || !t.contains("name") || !t["name"].is_string()) continue;
            ToolInfo info;
            info.name = t["name"].get<std::string>();
            // A tool whose name cannot be used is left out, and the rest of the list is still
            // returned.
            if (info.name.empty() || info.name.size() > kMaxToolName || !plain_text(info.name)) continue;
            if (t.contains("description") && t["description"].is_string())
                info.description = bounded(t["description"].get<std::string>(), kMaxDescription);
            const json schema = t.value("inputSchema", json());
            // A schema that is missing, too large or not of type "object" is replaced by one that
            // accepts any object, so the tool stays in the list.
            info.input_schema = schema.is_object() && schema.value("type", "") == "object" && schema.dump().size() <= kMaxSchema
                                    ? schema
                                    : json{{"type", "object"}};
            tools.push_back(std::move(info));
        }
        cursor = result->value("nextCursor", json());
        // A missing, non-string or empty cursor marks the last page.
        if (!cursor.is_string() || cursor.get<std::string>().empty()) return tools;
    }
    // Reached when page 50 still names a next one; the tools gathered so far are not returned.
    error = "The server's tool list has too many pages";
    return std::nullopt;
}

}  // namespace wyk::backend::mcp
