/*
 * Runs one thread for each started tool server, which connects, lists the tools, watches the
 * session and reconnects after a growing delay. run() and stop() start and end these threads;
 * state(), tools() and call() read what loop() last published in the Runner. mutex_ guards the map
 * of runners and each Runner's mutex guards its changing fields; where both are held, mutex_ is
 * taken first. Connecting, listing, requests and joins happen with neither lock held, so a slow
 * server does not hold up the others.
 */
#include "services/tool_servers.h"

#include <algorithm>
#include <set>
#include <thread>

#include "core/http_types.h"
#include "core/log.h"
#include "core/text.h"

namespace wyk::backend {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kHttpCheckEvery = 15s;
constexpr auto kMaxBackoff = 30s;
constexpr auto kSteadyAfter = 60s;  // a server that ran this long starts its back-off again from 1 s
constexpr size_t kMaxName = 64;
constexpr size_t kMaxError = 2000;  // a server's message can be of any length

// Names mapped to texts; members of another type are left out.
std::map<std::string, std::string> texts_in(const json& config, const char* key) {
    std::map<std::string, std::string> out;
    if (config.contains(key) && config[key].is_object())
        for (const auto& [k, v] : config[key].items())
            if (v.is_string()) out[k] = v.get<std::string>();
    return out;
}

bool is_http(const json& config) { return text_member(config, "type") == "streamable_http"; }

// A session with the server of a stored configuration, or nothing with `error` set.
std::unique_ptr<mcp::Connection> open(const json& config, std::string& error) {
    std::string type = text_member(config, "type");  // a type read means the configuration is an object
    if (type == "stdio") {
        const json c = config.value("command", json());
        // Each element is checked because the conversion to a vector of strings below would throw
        // on any other type.
        if (!c.is_array() || c.empty() || !std::all_of(c.begin(), c.end(), [](const json& w) { return w.is_string(); })) {
            error = "The stored command is not a list of texts";
            return nullptr;
        }
        return mcp::connect_stdio(c.get<std::vector<std::string>>(), texts_in(config, "env"), ToolServers::kConnectMs,
                                  error);
    }
    if (type != "streamable_http") {
        error = "The stand-in speaks streamable HTTP only, not " + (type.empty() ? "this configuration" : type);
        return nullptr;
    }
    std::string url = text_member(config, "url");
    if (url.empty()) {
        error = "The stored address is not an http or https address";
        return nullptr;
    }
    return mcp::connect_http(url, texts_in(config, "headers"), ToolServers::kConnectMs, error);
}

// Letters, digits, "_" and "-" as they are; any other run of characters one "_".
std::string slug(const std::string& text, bool dash_as_blank) {
    // With dash_as_blank, "git-hub" becomes "git_hub". Characters dropped at the start leave no
    // "_", and a text with nothing left becomes "tool".
    std::string out;
    for (unsigned char c : text) {
        bool keep = std::isalnum(c) || c == '_' || (c == '-' && !dash_as_blank);
        if (keep) out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "tool" : out;
}

// Depends on the text alone, so a shortened name gets the same suffix on each call. The unsigned
// product wraps at 32 bits, and the first six of the eight hex digits are kept.
std::string short_hash(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return std::string(out, 6);
}

}  // namespace

// name and config are set before the thread starts and only read afterwards. stopping, attempted,
// state, conn and tools are shared and need the mutex. conn is a shared pointer so that a call
// under way keeps its connection while loop() lets go of it.
struct ToolServers::Runner {
    std::string name;
    json config;
    std::mutex mutex;
    std::condition_variable cv;
    bool stopping = false;
    bool attempted = false;
    ToolServerState state;
    std::shared_ptr<mcp::Connection> conn;
    std::vector<mcp::ToolInfo> tools;
    std::thread thread;
};

ToolServers::~ToolServers() {
    std::map<std::string, std::shared_ptr<Runner>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(runners_);
    }
    // All runners are told to stop before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& [_, r] : all) {
        {
            std::lock_guard lock(r->mutex);
            r->stopping = true;
        }
        r->cv.notify_all();
    }
    for (auto& [_, r] : all)
        if (r->thread.joinable()) r->thread.join();
}

void ToolServers::loop(Runner& r) {
    int failures = 0;
    for (;;) {
        {
            std::lock_guard lock(r.mutex);
            if (r.stopping) return;
        }
        std::string error;
        std::shared_ptr<mcp::Connection> conn = open(r.config, error);
        std::vector<mcp::ToolInfo> tools;
        if (conn) {
            // A server that connects but cannot list its tools counts as failed and is closed.
            if (auto listed = mcp::list_tools(*conn, mcp::Clock::now() + std::chrono::milliseconds(kConnectMs), error)) {
                tools = std::move(*listed);
            } else {
                conn->close();
                conn.reset();
            }
        }
        {
            // Published under one lock, so a reader does not see "connected" beside an old tool
            // list. attempted is set on failure too, or a waiting run() would sit out its whole
            // timeout.
            std::lock_guard lock(r.mutex);
            r.attempted = true;
            r.state.status = conn ? "connected" : "failed";
            r.state.tool_count = conn ? static_cast<int>(tools.size()) : 0;
            r.state.error = conn ? "" : plain_excerpt(error, kMaxError);
            r.conn = conn;
            r.tools = tools;
        }
        r.cv.notify_all();
        if (conn) {
            log_info("Tool server " + r.name + " connected with " + std::to_string(tools.size()) + " tools");
            auto since = mcp::Clock::now(), next_check = since + kHttpCheckEvery;
            bool stopping = false;
            for (;;) {
                {
                    std::unique_lock lock(r.mutex);
                    // Returns at once on a stop; otherwise it looks every 200 ms for a broken
                    // session or a changed tool list.
                    r.cv.wait_for(lock, 200ms, [&] { return r.stopping; });
                    if ((stopping = r.stopping)) break;
                }
                if (!conn->alive()) {
                    error = conn->broken_reason();
                    break;
                }
                // For HTTP the regular listing doubles as a probe of the server.
                bool check = is_http(r.config) && mcp::Clock::now() >= next_check;
                if (!conn->take_tools_changed() && !check) continue;
                next_check = mcp::Clock::now() + kHttpCheckEvery;
                std::string why;
                auto listed = mcp::list_tools(*conn, mcp::Clock::now() + std::chrono::milliseconds(kConnectMs), why);
                if (!listed) {
                    // A failed probe or a dead connection ends the session. When the server merely
                    // announced a change and is still alive, the old list stays and the session
                    // goes on.
                    if (!conn->alive() || check) {
                        error = conn->alive() ? why : conn->broken_reason();
                        break;
                    }
                    continue;
                }
                std::lock_guard lock(r.mutex);
                r.tools = std::move(*listed);
                r.state.tool_count = static_cast<int>(r.tools.size());
            }
            conn->close();
            {
                std::lock_guard lock(r.mutex);
                // From here tools() skips this server and call() reports it as not connected.
                r.conn.reset();
                r.tools.clear();
                if (!stopping) {
                    r.state = {"failed", 0, plain_excerpt(error, kMaxError)};
                    log_warn("Tool server " + r.name + " stopped: " + plain_excerpt(error, 300));
                }
            }
            if (stopping) return;
            if (mcp::Clock::now() - since > kSteadyAfter) failures = 0;
        } else {
            log_warn("Tool server " + r.name + " failed: " + plain_excerpt(error, 300));
        }
        // Waits 1, 2, 4, 8 and 16 seconds, then 30, since 32 is over the cap. Limiting the shift
        // to 5 keeps it in range however many failures add up.
        auto delay = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1000L << std::min(failures, 5)), kMaxBackoff);
        ++failures;
        std::unique_lock lock(r.mutex);
        if (r.cv.wait_for(lock, delay, [&] { return r.stopping; })) return;
    }
}

void ToolServers::run(const json& entry, bool wait) {
    std::string name = entry.value("name", "");
    // Ends and joins an earlier runner of this name first, so two never serve the same name.
    stop(name);
    auto r = std::make_shared<Runner>();
    r->name = name;
    r->config = entry.value("config", json());
    {
        std::lock_guard lock(mutex_);
        runners_[name] = r;
    }
    // The thread holds its own reference, so the Runner outlives its removal from the map.
    r->thread = std::thread([this, r] { loop(*r); });
    if (!wait) return;
    std::unique_lock lock(r->mutex);
    // Covers one connect and one listing, each given kConnectMs, plus 5 seconds. After a timeout
    // the thread simply goes on trying.
    r->cv.wait_for(lock, std::chrono::milliseconds(kConnectMs * 2 + 5000), [&] { return r->attempted || r->stopping; });
}

void ToolServers::stop(const std::string& name) {
    std::shared_ptr<Runner> r;
    {
        std::lock_guard lock(mutex_);
        auto it = runners_.find(name);
        if (it == runners_.end()) return;
        r = it->second;
        // Taken out of the map first, so new calls no longer find it while it shuts down.
        runners_.erase(it);
    }
    std::shared_ptr<mcp::Connection> conn;
    {
        std::lock_guard lock(r->mutex);
        r->stopping = true;
        conn = r->conn;
    }
    r->cv.notify_all();
    if (conn) conn->close();  // calls under way end now
    if (r->thread.joinable()) r->thread.join();
}

ToolServerState ToolServers::state(const std::string& name) {
    std::shared_ptr<Runner> r;
    {
        std::lock_guard lock(mutex_);
        auto it = runners_.find(name);
        if (it == runners_.end()) return {};
        r = it->second;
    }
    std::lock_guard lock(r->mutex);
    return r->state;
}

std::vector<ServerTool> ToolServers::tools() {
    std::vector<std::shared_ptr<Runner>> all;
    {
        std::lock_guard lock(mutex_);
        // Only the pointers are copied under mutex_; each runner is then locked by itself.
        for (const auto& [_, r] : runners_) all.push_back(r);
    }
    std::vector<ServerTool> out;
    std::set<std::string> taken;
    for (const auto& r : all) {
        std::lock_guard lock(r->mutex);
        if (!r->conn) continue;
        std::string prefix = "wyk_" + slug(r->name, true) + "_";
        for (const auto& t : r->tools) {
            if (out.size() >= kMaxOffered) return out;
            std::string name = prefix + slug(t.name, false);
            // Two tools can end up with one name, as "a b" and "a_b" do. The later one, like a
            // name over 64 characters, is cut to 57 and gets "_" and six hash digits, at most 64
            // in all. The hash uses the original names, which still differ.
            if (name.size() > kMaxName || taken.count(name))
                name = name.substr(0, kMaxName - 7) + "_" + short_hash(r->name + "\n" + t.name);
            if (!taken.insert(name).second) continue;
            out.push_back({name, r->name, t.name, t.description, t.input_schema});
        }
    }
    return out;
}

// Looks up the connection under the locks but sends the request after releasing them, so stop()
// can close the connection and end a call under way.
std::optional<json> ToolServers::call(const std::string& server, const std::string& tool, const json& args,
                                      mcp::Clock::time_point deadline, const std::function<bool()>& stop,
                                      std::string& error) {
    std::shared_ptr<mcp::Connection> conn;
    {
        std::lock_guard lock(mutex_);
        auto it = runners_.find(server);
        if (it != runners_.end()) {
            std::lock_guard state(it->second->mutex);
            conn = it->second->conn;
            if (!conn) error = "The tool server " + server + " is not connected" +
                               (it->second->state.error.empty() ? "" : ": " + it->second->state.error);
        } else {
            error = "The tool server " + server + " is not switched on";
        }
    }
    if (!conn) return std::nullopt;
    return conn->request("tools/call", {{"name", tool}, {"arguments", args}}, deadline, stop, error);
}

}  // namespace wyk::backend
