#pragma once
// A tool-server (Model Context Protocol) client: a live session with one server, over streamable HTTP or over a
// child process's standard streams (kept running for as long as the session lives), with the handshake, the
// tool list and tool calls.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend::mcp {

using Clock = std::chrono::steady_clock;

// A session after its handshake. Safe to use from several threads at once.
class Connection {
public:
    virtual ~Connection() = default;
    // One JSON-RPC request: its result object, or nothing with `error` set (the server's own error, a time-out,
    // a stop, a broken session). `stop` is asked every 100 ms while it waits; a stopped or timed-out request is
    // cancelled at the server.
    virtual std::optional<nlohmann::json> request(const std::string& method, const nlohmann::json& params,
                                                  Clock::time_point deadline, const std::function<bool()>& stop,
                                                  std::string& error) = 0;
    // False once the session broke (the program exited, the server went away); why, when it did.
    virtual bool alive() = 0;
    virtual std::string broken_reason() = 0;
    // True once (then cleared) after the server said its tool list changed.
    virtual bool take_tools_changed() = 0;
    // Ends the session: the program and everything it started stop, waiting requests fail at once.
    virtual void close() = 0;
};

// Starts argv (no shell; looked up in PATH) in a process group of its own, with env added to the ordinary
// variables of this environment, and speaks newline-delimited JSON-RPC on its standard streams. Nothing, with
// `error` set, when it cannot start or the handshake fails within the time.
std::unique_ptr<Connection> connect_stdio(const std::vector<std::string>& argv,
                                          const std::map<std::string, std::string>& env, int timeout_ms,
                                          std::string& error);
// POSTs JSON-RPC messages to the address (http:// only); answers may come as JSON or as an event stream.
std::unique_ptr<Connection> connect_http(const std::string& url, const std::map<std::string, std::string>& headers,
                                         int timeout_ms, std::string& error);

// One tool as the server describes it (name, description and argument schema, as sent).
struct ToolInfo {
    std::string name;
    std::string description;
    nlohmann::json input_schema;
};

// Every page of the tool list (at most `max` tools); nothing, with `error` set, when it fails.
std::optional<std::vector<ToolInfo>> list_tools(Connection& c, Clock::time_point deadline, std::string& error,
                                                size_t max = 1000);

// Why a header name cannot be sent to a tool server (not an HTTP token, or a header the client sets itself);
// empty when it can. Such headers are refused at save time and never sent.
std::string header_name_problem(const std::string& name);

// Why a variable cannot be set for a tool server's command: not a variable name, or one that changes which
// code a program loads or runs (the dynamic loader's, interpreters' options and paths, shells' start-up
// files, the search path). Empty when it can. Such a variable is refused at save time, and a command
// given one is never started.
std::string env_name_problem(const std::string& name);

// The JSON-RPC answer with this id among the messages of an event-stream body, if it is complete yet.
std::optional<nlohmann::json> answer_in_event_stream(const std::string& body, int id);

}  // namespace wyk::backend::mcp
