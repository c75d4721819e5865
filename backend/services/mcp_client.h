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

// Starts argv (no shell; looked up in PATH) with env added to the environment, speaks newline-delimited
// JSON-RPC on its standard streams, then stops it.
Probe probe_stdio(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  int timeout_ms);

// The JSON-RPC answer with this id among the messages of an event-stream body, if it is complete yet.
std::optional<nlohmann::json> answer_in_event_stream(const std::string& body, int id);

}  // namespace wyk::backend::mcp
