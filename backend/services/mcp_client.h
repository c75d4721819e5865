#pragma once
// A minimal tool-server (Model Context Protocol) client: the handshake (initialize, the initialized
// notification) and the tool list, over streamable HTTP or over a child process's standard streams.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend::mcp {

struct Probe {
    bool ok = false;
    int tool_count = 0;
    std::string error;  // why it failed, readable
};

// POSTs JSON-RPC messages to the address (http:// only); answers may come as JSON or as an event stream.
Probe probe_http(const std::string& url, const std::map<std::string, std::string>& headers, int timeout_ms);

// Starts argv (no shell; looked up in PATH) in a process group of its own, with env added to the
// environment (less the backend token), speaks newline-delimited JSON-RPC on its standard streams, then
// stops it and every process it started.
Probe probe_stdio(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int timeout_ms);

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
