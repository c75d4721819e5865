#pragma once
// The tool servers the user switched on, kept connected: a command-line server runs for as long as it is
// switched on and is started again when it dies (after 1 s, doubling up to 30 s while it keeps failing); an
// address is asked for its tools again every 15 s, which also tells whether it is still there. Their state
// is the live one, and their tools are what the agent is offered besides its own.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/mcp_client.h"

namespace wyk::backend {

struct ToolServerState {
    std::string status = "unknown";  // "connected", "failed", or "unknown" before the first attempt ended
    int tool_count = 0;
    std::string error;  // why the last attempt failed or the session broke
};

// One tool of a server, under the name the agent is offered it by: "wyk_", the server's name and the tool's,
// each made of letters, digits, "_" and "-" (at most 64 characters in all, unique).
struct ServerTool {
    std::string offered_name;
    std::string server;
    std::string tool;
    std::string description;
    nlohmann::json schema;
};

class ToolServers {
public:
    ToolServers() = default;
    ~ToolServers();  // stops every server and what it started
    ToolServers(const ToolServers&) = delete;
    ToolServers& operator=(const ToolServers&) = delete;

    // Keeps the server of a stored entry ({"name", "config"}) connected, in place of the one of that name
    // before. With `wait`, returns once its first attempt connected or failed.
    void run(const nlohmann::json& entry, bool wait);
    // Stops the named server (switched off or removed) and forgets its state.
    void stop(const std::string& name);
    ToolServerState state(const std::string& name);

    // The tools of every connected server, by server name (at most kMaxOffered in all).
    std::vector<ServerTool> tools();
    // Calls a tool of a connected server: the call's result object (content, isError), or nothing with
    // `error` set.
    std::optional<nlohmann::json> call(const std::string& server, const std::string& tool, const nlohmann::json& args,
                                       mcp::Clock::time_point deadline, const std::function<bool()>& stop,
                                       std::string& error);

    static constexpr int kConnectMs = 10000;
    static constexpr size_t kMaxOffered = 128;

private:
    struct Runner;
    void loop(Runner& r);
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Runner>> runners_;
};

}  // namespace wyk::backend
