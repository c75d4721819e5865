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
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/child_env.h"
#include "core/process_signal.h"
#include "core/http_types.h"
#include "services/process.h"

namespace wyk::backend::mcp {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kProtocolVersion = "2025-06-18";
constexpr size_t kMaxBody = 4 * 1024 * 1024;
constexpr int kMaxPages = 50;

json request(int id, const std::string& method, json params = json::object()) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

json initialize_request() {
    return request(1, "initialize",
                   {{"protocolVersion", kProtocolVersion},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "wyk-standin"}, {"version", "1.0.0"}}}});
}

// The result of an answer, or the error it carries as text.
std::optional<json> result_of(const json& answer, std::string& error) {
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

struct Url {
    std::string host, port, target;
};

std::optional<Url> parse_url(const std::string& url, std::string& error) {
    static const std::regex shape(R"(^http://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.\-]+)(:([0-9]{1,5}))?(/[^\s#]*)?$)");
    std::smatch m;
    if (url.rfind("https://", 0) == 0) {
        error = "The stand-in reaches tool servers over plain http only";
        return std::nullopt;
    }
    if (!std::regex_match(url, m, shape)) {
        error = "Not an http address";
        return std::nullopt;
    }
    Url u;
    u.host = m[1].str();
    if (u.host.front() == '[') u.host = u.host.substr(1, u.host.size() - 2);
    u.port = m[3].matched ? m[3].str() : "80";
    u.target = m[4].matched ? m[4].str() : "/";
    return u;
}

class HttpSession {
public:
    HttpSession(Url url, std::map<std::string, std::string> headers, Clock::time_point deadline)
        : url_(std::move(url)), headers_(std::move(headers)), deadline_(deadline) {}

    // Sends one message; for a request (id > 0) answers its JSON-RPC answer, for a notification nothing.
    std::optional<json> send(const json& message, int id, std::string& error) {
        net::io_context ioc;
        beast::tcp_stream stream(ioc);
        try {
            expire(stream);
            tcp::resolver resolver(ioc);
            stream.connect(resolver.resolve(url_.host, url_.port));
            http::request<http::string_body> req{http::verb::post, url_.target, 11};
            req.set(http::field::host, url_.host + ":" + url_.port);
            req.set(http::field::content_type, "application/json");
            req.set(http::field::accept, "application/json, text/event-stream");
            req.set(http::field::user_agent, "wyk-standin");
            for (const auto& [k, v] : headers_)
                if (header_name_problem(k).empty() && v.find_first_of("\r\n") == std::string::npos) req.set(k, v);
            if (!session_.empty()) req.set("Mcp-Session-Id", session_);
            if (initialized_) req.set("MCP-Protocol-Version", protocol_);
            req.body() = message.dump();
            req.prepare_payload();
            expire(stream);
            http::write(stream, req);

            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            parser.body_limit(kMaxBody);
            expire(stream);
            http::read_header(stream, buffer, parser);
            auto& res = parser.get();
            unsigned status = res.result_int();
            if (auto s = res.find("mcp-session-id"); s != res.end()) session_ = std::string(s->value());
            if (status < 200 || status > 299) {
                error = "The server answered HTTP " + std::to_string(status);
                return std::nullopt;
            }
            if (id <= 0) return json();  // a notification: 202 and no body
            std::string type(res[http::field::content_type]);
            bool events = type.find("text/event-stream") != std::string::npos;
            // An event stream may stay open after the answer: read until the answer is there.
            while (!parser.is_done()) {
                expire(stream);
                http::read_some(stream, buffer, parser);
                if (events)
                    if (auto hit = answer_in_event_stream(res.body(), id)) return hit;
            }
            if (events) {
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
            error = e.code() == beast::error::timeout ? "The server did not answer in time"
                                                      : "Cannot reach the server: " + e.code().message();
            return std::nullopt;
        }
    }

    void initialized(const std::string& protocol) {
        protocol_ = protocol;
        initialized_ = true;
    }

    // Ends the session on the server, when it gave one; failures do not matter here.
    void close() {
        if (session_.empty()) return;
        try {
            net::io_context ioc;
            beast::tcp_stream stream(ioc);
            stream.expires_after(std::chrono::seconds(2));
            tcp::resolver resolver(ioc);
            stream.connect(resolver.resolve(url_.host, url_.port));
            http::request<http::empty_body> req{http::verb::delete_, url_.target, 11};
            req.set(http::field::host, url_.host + ":" + url_.port);
            req.set("Mcp-Session-Id", session_);
            http::write(stream, req);
            beast::flat_buffer buffer;
            http::response<http::string_body> res;
            http::read(stream, buffer, res);
        } catch (const std::exception&) {
        }
    }

private:
    void expire(beast::tcp_stream& stream) {
        auto left = deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) throw beast::system_error(beast::error::timeout);
        stream.expires_after(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }

    Url url_;
    std::map<std::string, std::string> headers_;
    Clock::time_point deadline_;
    std::string session_, protocol_;
    bool initialized_ = false;
};

// The handshake and the tool count over any way of sending; `send` answers the answer or sets error.
template <typename Send, typename Notify>
Probe run_probe(Send&& send, Notify&& notify, std::string* protocol_out = nullptr) {
    Probe p;
    auto init = send(initialize_request(), 1, p.error);
    if (!init) return p;
    auto init_result = result_of(*init, p.error);
    if (!init_result) return p;
    std::string protocol = init_result->value("protocolVersion", kProtocolVersion);
    if (protocol_out) *protocol_out = protocol;
    if (!notify(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, protocol, p.error)) return p;
    int count = 0;
    json cursor;
    for (int page = 0; page < kMaxPages; ++page) {
        json params = json::object();
        if (cursor.is_string()) params["cursor"] = cursor;
        auto answer = send(request(2 + page, "tools/list", params), 2 + page, p.error);
        if (!answer) return p;
        auto result = result_of(*answer, p.error);
        if (!result) return p;
        if (!result->contains("tools") || !(*result)["tools"].is_array()) {
            p.error = "The server's tool list is not a list";
            return p;
        }
        count += static_cast<int>((*result)["tools"].size());
        cursor = result->value("nextCursor", json());
        if (!cursor.is_string() || cursor.get<std::string>().empty()) {
            p.ok = true;
            p.tool_count = count;
            return p;
        }
    }
    p.error = "The server's tool list has too many pages";
    return p;
}

}  // namespace

std::string header_name_problem(const std::string& name) {
    static const std::string tchar = "!#$%&'*+-.^_`|~";
    if (name.empty()) return "A header name is empty";
    for (unsigned char c : name)
        if (c >= 0x80 || (!std::isalnum(c) && tchar.find(static_cast<char>(c)) == std::string::npos))
            return "Header names are letters, digits and !#$%&'*+-.^_`|~ only";
    static const char* const kOwn[] = {"host", "content-length", "transfer-encoding", "connection", "content-type",
                                       "accept", "user-agent", "mcp-session-id", "mcp-protocol-version",
                                       "keep-alive", "upgrade", "te", "trailer", "expect"};
    std::string lower;
    for (unsigned char c : name) lower.push_back(static_cast<char>(std::tolower(c)));
    for (const char* own : kOwn)
        if (lower == own) return "The header " + name + " is set by the stand-in itself";
    return {};
}

std::optional<json> answer_in_event_stream(const std::string& body, int id) {
    // Events end with a blank line; their data lines join with newlines.
    std::string data;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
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
            if (!part.empty() && part.front() == ' ') part.erase(0, 1);
            if (!data.empty()) data += '\n';
            data += part;
        }
    }
    return std::nullopt;
}

Probe probe_http(const std::string& url, const std::map<std::string, std::string>& headers, int timeout_ms) {
    Probe failed;
    auto parsed = parse_url(url, failed.error);
    if (!parsed) return failed;
    HttpSession session(*parsed, headers, Clock::now() + std::chrono::milliseconds(timeout_ms));
    Probe p = run_probe([&](const json& m, int id, std::string& error) { return session.send(m, id, error); },
                        [&](const json& m, const std::string& protocol, std::string& error) {
                            session.initialized(protocol);
                            return session.send(m, 0, error).has_value();
                        });
    session.close();
    return p;
}

namespace {

// A child with pipes on its standard input and output; stderr goes nowhere.
class Child {
public:
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string& error) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return fail(error, "pipe");
        if (pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return fail(error, "pipe");
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> vars;
        for (auto& kv : child_environment())
            if (!env.count(kv.substr(0, kv.find('=')))) vars.push_back(std::move(kv));
        for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
        // Inherited by everything the server starts: found again at stop, even after leaving the session.
        static std::atomic<unsigned> runs{0};
        marker_ = "WYK_TOOL_SERVER_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
        vars.push_back(marker_);
        std::vector<char*> envp = environment_pointers(vars), args;
        std::vector<std::string> copy = argv;
        for (auto& s : copy) args.push_back(s.data());
        args.push_back(nullptr);
        int rc = posix_spawnp(&pid_, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            error = "Cannot start " + argv[0] + ": " + std::strerror(rc);
            return false;
        }
        signal(SIGPIPE, SIG_IGN);
        return true;
    }

    bool write_line(const std::string& line, std::string& error) {
        std::string text = line + "\n";
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(to_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return fail(error, "The server closed its input");
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line of output before the deadline.
    std::optional<std::string> read_line(Clock::time_point deadline, std::string& error) {
        for (;;) {
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (buffer_.size() > kMaxBody) {
                error = "The server's answer is too long";
                return std::nullopt;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = "The server did not answer in time";
                return std::nullopt;
            }
            pollfd p{from_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "The server exited";
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Ends the server's process group and every process below it (services/process.h).
    ~Child() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ <= 0) return;
        bool ended = false;
        end_process_tree(pid_, marker_, [&] { return ended = ended || waitpid(pid_, nullptr, WNOHANG) == pid_; });
        if (!ended) waitpid(pid_, nullptr, 0);
    }

private:
    static bool fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string marker_;
    std::string buffer_;
};

}  // namespace

std::string env_name_problem(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos ||
        std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return "\"" + name + "\" is not a variable name";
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
    bool refused = std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return upper == n; }) ||
                   std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                               [&](const char* p) { return upper.rfind(p, 0) == 0; });
    return refused ? name + " cannot be set for a tool server: it changes which code the program loads or runs" : "";
}

Probe probe_stdio(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int timeout_ms) {
    Probe failed;
    if (argv.empty() || argv[0].empty()) {
        failed.error = "No command";
        return failed;
    }
    for (const auto& [name, value] : env)
        if (std::string problem = env_name_problem(name); !problem.empty()) {
            failed.error = problem;
            return failed;
        }
    Child child;
    if (!child.start(argv, env, failed.error)) return failed;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return run_probe(
        [&](const json& m, int id, std::string& error) -> std::optional<json> {
            if (!child.write_line(m.dump(), error)) return std::nullopt;
            for (;;) {
                auto line = child.read_line(deadline, error);
                if (!line) return std::nullopt;
                auto message = parse_json(*line);
                if (!message) continue;  // not a protocol line
                if (auto hit = matching(*message, id)) return hit;
            }
        },
        [&](const json& m, const std::string&, std::string& error) { return child.write_line(m.dump(), error); });
}

}  // namespace wyk::backend::mcp
