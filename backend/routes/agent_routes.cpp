// Agent profiles of the workspace: the built-in "wyk" (never changed or removed here) and the ones the
// user makes, which agents run, and the agent system's scheduled tasks (set by a test hook).
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"

namespace wyk::backend {

namespace {

constexpr const char* kBuiltIn = "wyk";
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxDescriptionBytes = 2000;
constexpr size_t kMaxPrefixBytes = 20000;
constexpr size_t kMaxModelBytes = 200;
constexpr int kMaxToolCallsLimit = 10000;

// The tools the stand-in's agents can reach.
const std::vector<std::string>& all_tools() {
    static const std::vector<std::string> tools = {
        "read_file",   "write_file",   "list_files",   "search_files",   "run_command",  "web_search",
        "web_fetch",   "search_in_chats", "contacts_search", "contacts_create", "create_recurring_task",
        "cancel_task", "update_profile", "search_skills"};
    return tools;
}

bool valid_agent_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

json built_in_agent() {
    return {{"agent_id", kBuiltIn},
            {"name", "WYK"},
            {"description", "The application's own agent."},
            {"system_prompt_prefix", nullptr},
            {"model", nullptr},
            {"temperature", 0.7},
            {"max_tool_calls", 100},
            {"auto_start", true},
            {"tools", nullptr},
            {"excluded_tools", json::array()},
            {"channels", json::array({"desktop"})},
            {"workspace", nullptr},
            {"has_custom_soul", false}};
}

// The record as the list gives it: derived flags and the effective tools filled in.
json presented(json agent) {
    const json& prefix = agent["system_prompt_prefix"];
    agent["has_system_prompt_prefix"] = prefix.is_string() && !prefix.get<std::string>().empty();
    json effective = json::array();
    if (agent["tools"].is_array()) effective = agent["tools"];
    else
        for (const auto& t : all_tools()) effective.push_back(t);
    agent["effective_tools"] = effective;
    return agent;
}

// The fields a create or an update carries, checked as a whole before anything is written.
json profile_fields(const Fields& body) {
    const json& raw = body.raw();
    for (const auto& [key, _] : raw.items()) {
        static const std::vector<std::string> known = {"agent_id",  "name",        "description",
                                                       "system_prompt_prefix", "model", "temperature",
                                                       "max_tool_calls", "auto_start"};
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw HttpError(422, "Unknown field: " + key);
    }
    std::string name = trim(body.required_text("name", kMaxNameBytes));
    if (name.empty()) throw HttpError(422, "Missing field: name");

    double temperature = 0.7;
    if (raw.contains("temperature") && !raw["temperature"].is_null()) {
        if (!raw["temperature"].is_number()) throw HttpError(422, "Field must be a number: temperature");
        temperature = raw["temperature"].get<double>();
        if (!std::isfinite(temperature) || temperature < 0 || temperature > 2)
            throw HttpError(422, "temperature must be between 0 and 2");
    }
    int max_tool_calls = 100;
    if (raw.contains("max_tool_calls") && !raw["max_tool_calls"].is_null()) {
        const json& v = raw["max_tool_calls"];
        if (!v.is_number_integer() && !v.is_number_unsigned())
            throw HttpError(422, "Field must be a whole number: max_tool_calls");
        int64_t n = v.get<int64_t>();
        if (n < 1 || n > kMaxToolCallsLimit)
            throw HttpError(422, "max_tool_calls must be between 1 and " + std::to_string(kMaxToolCallsLimit));
        max_tool_calls = static_cast<int>(n);
    }
    // Absent, null and empty all mean none.
    auto none_if_empty = [](const std::optional<std::string>& v) {
        return v && !v->empty() ? json(*v) : json(nullptr);
    };
    json prefix = none_if_empty(body.text("system_prompt_prefix", kMaxPrefixBytes));
    json model = none_if_empty(body.text("model", kMaxModelBytes));
    return {{"name", name},
            {"description", body.text("description", kMaxDescriptionBytes).value_or("")},
            {"system_prompt_prefix", prefix},
            {"model", model},
            {"temperature", temperature},
            {"max_tool_calls", max_tool_calls},
            {"auto_start", body.boolean("auto_start").value_or(false)}};
}

// An id from the path: the shape a created profile has, so nothing else reaches the store.
std::string path_id(const Request& req) {
    std::string id = req.param("id");
    if (!valid_agent_id(id)) throw HttpError(400, "Invalid agent id");
    return id;
}

void refuse_built_in(const std::string& id) {
    if (id == kBuiltIn) throw HttpError(403, "The agent \"wyk\" cannot be changed here");
}

}  // namespace

void register_agent_routes(App& app) {
    app.router.get("/api/agents", [&app](const Request&) {
        std::string ws = cloud::current_workspace(app);
        json profiles = json::array({presented(built_in_agent())}), active = json::array({{{"agent_id", kBuiltIn}}});
        for (const auto& row : app.store.query(
                 "SELECT record FROM agent_profiles WHERE workspace = ? ORDER BY created_at, agent_id", {ws})) {
            json agent = parse_json(row.text("record")).value_or(json::object());
            if (agent.value("auto_start", false)) active.push_back({{"agent_id", agent["agent_id"]}});
            profiles.push_back(presented(std::move(agent)));
        }
        json tasks = app.store.get_json("agent-tasks:" + ws).value_or(json::array());
        return Response::json_body({{"profiles", profiles}, {"active", active}, {"tasks", tasks}});
    });

    app.router.post("/api/agents", [&app](const Request& req) {
        Fields body = req.fields();
        std::string id = body.required_text("agent_id", kMaxIdBytes + 1);
        if (!valid_agent_id(id))
            throw HttpError(422, "agent_id: lowercase letters, numbers, hyphens, underscores only (max 64)");
        if (id == kBuiltIn) throw HttpError(409, "An agent with this id already exists");
        json agent = profile_fields(body);
        agent["agent_id"] = id;
        agent["tools"] = nullptr;
        agent["excluded_tools"] = json::array();
        agent["channels"] = json::array();
        agent["workspace"] = nullptr;
        agent["has_custom_soul"] = false;
        std::string ws = cloud::current_workspace(app);
        app.store.transaction([&] {
            if (!app.store.query("SELECT 1 FROM agent_profiles WHERE workspace = ? AND agent_id = ?", {ws, id}).empty())
                throw HttpError(409, "An agent with this id already exists");
            app.store.run("INSERT INTO agent_profiles (workspace, agent_id, record, created_at) VALUES (?, ?, ?, ?)",
                          {ws, id, agent.dump(), iso_now()});
        });
        return Response::json_body(presented(agent), 201);
    });

    app.router.put("/api/agents/{id}", [&app](const Request& req) {
        std::string id = path_id(req);
        refuse_built_in(id);
        Fields body = req.fields();
        if (body.has("agent_id")) throw HttpError(422, "agent_id cannot be changed");
        json changes = profile_fields(body);
        std::string ws = cloud::current_workspace(app);
        json agent = app.store.transaction([&] {
            auto rows = app.store.query("SELECT record FROM agent_profiles WHERE workspace = ? AND agent_id = ?",
                                        {ws, id});
            if (rows.empty()) throw HttpError(404, "Agent not found");
            json record = parse_json(rows[0].text("record")).value_or(json::object());
            record.update(changes);
            app.store.run("UPDATE agent_profiles SET record = ? WHERE workspace = ? AND agent_id = ?",
                          {record.dump(), ws, id});
            return record;
        });
        return Response::json_body(presented(agent));
    });

    app.router.del("/api/agents/{id}", [&app](const Request& req) {
        std::string id = path_id(req);
        refuse_built_in(id);
        std::string ws = cloud::current_workspace(app);
        if (app.store.run("DELETE FROM agent_profiles WHERE workspace = ? AND agent_id = ?", {ws, id}) == 0)
            throw HttpError(404, "Agent not found");
        return Response::json_body({{"deleted", true}, {"agent_id", id}});
    });

    if (!app.config.test_hooks) return;
    // The agent system's scheduled tasks, as the list shows them.
    app.router.put("/api/test/agents/tasks", [&app](const Request& req) {
        json tasks = req.json_body();
        if (!tasks.is_array()) throw HttpError(422, "Expected a list of tasks");
        app.store.put_json("agent-tasks:" + cloud::current_workspace(app), tasks);
        return Response::json_body({{"count", tasks.size()}});
    });
}

}  // namespace wyk::backend
