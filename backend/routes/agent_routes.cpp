// Agent profiles of the workspace: the built-in "wyk" (never changed or removed here) and the ones the
// user makes, which agents run (the built-in one, which the chat serves; nothing runs the others), and the
// scheduled tasks: the recurring tasks the stand-in's timer carries out.
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/agent/tool.h"
#include "services/cloud.h"
#include "services/task_schedule.h"

namespace wyk::backend {

namespace {

// Serves listing, creating, changing and deleting agent profiles under /api/agents, kept per
// workspace as one JSON text per row of agent_profiles. Create and update check the body in
// profile_fields before their transaction opens, and profiles leave through presented, whose
// derived members are added to a copy and not stored. The built-in agent is assembled in code for
// each listing and gets no row here, so the writing routes each refuse its id. The listing also
// carries the enabled recurring tasks, their stored rule turned into JSON by recurrence_of.
constexpr const char* kBuiltIn = "wyk";
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxDescriptionBytes = 2000;
constexpr size_t kMaxPrefixBytes = 20000;
constexpr size_t kMaxModelBytes = 200;
constexpr int kMaxToolCallsLimit = 10000;

// Tests ASCII ranges byte by byte, so uppercase, dots, slashes and accented letters all fail.
// Exactly 64 bytes still passes.
bool valid_agent_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxIdBytes) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

// The description is the page's to show, in its language.
json built_in_agent(const Request& req) {
    return {{"agent_id", kBuiltIn},
            {"name", "WYK"},
            {"description", localized(req, "The application's own agent.")},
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
json presented(App& app, json agent) {
    // Looking up a missing key on this non-const object adds it as null, so a record that fell
    // back to an empty object gets through here too.
    const json& prefix = agent["system_prompt_prefix"];
    agent["has_system_prompt_prefix"] = prefix.is_string() && !prefix.get<std::string>().empty();
    json effective = json::array();
    // An array is taken as it is, even an empty one; null or a missing member means every offered
    // tool.
    if (agent["tools"].is_array()) effective = agent["tools"];
    else
        for (const auto& t : agent::offered_tools(app)) effective.push_back(t.name);
    agent["effective_tools"] = effective;
    return agent;
}

// The fields a create or an update carries, checked as a whole before anything is written.
json profile_fields(const Fields& body) {
    const json& raw = body.raw();
    for (const auto& [key, _] : raw.items()) {
        // agent_id is listed because create passes its whole body here; the update route has to
        // refuse it before calling.
        static const std::vector<std::string> known = {"agent_id",  "name",        "description",
                                                       "system_prompt_prefix", "model", "temperature",
                                                       "max_tool_calls", "auto_start"};
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw HttpError(422, "Unknown field: " + key);
    }
    std::string name = trim(body.required_text("name", kMaxNameBytes));
    // Tested again after trimming, since a name of blanks only ends up empty.
    if (name.empty()) throw HttpError(422, "Missing field: name");

    // The defaults hold for updates too: every field is returned, so a PUT without temperature
    // sets it back to 0.7.
    double temperature = 0.7;
    if (raw.contains("temperature") && !raw["temperature"].is_null()) {
        if (!raw["temperature"].is_number()) throw HttpError(422, "Field must be a number: temperature");
        temperature = raw["temperature"].get<double>();
        // NaN would pass both comparisons, hence isfinite. The bounds 0 and 2 themselves are
        // accepted.
        if (!std::isfinite(temperature) || temperature < 0 || temperature > 2)
            throw HttpError(422, "temperature must be between 0 and 2");
    }
    int max_tool_calls = 100;
    if (raw.contains("max_tool_calls") && !raw["max_tool_calls"].is_null()) {
        const json& v = raw["max_tool_calls"];
        // Goes by the JSON type, so 100.0 is refused although its value is whole.
        if (!v.is_number_integer() && !v.is_number_unsigned())
            throw HttpError(422, "Field must be a whole number: max_tool_calls");
        // Read as 64 bits and range-checked before narrowing; cut to int first, 4294967297 would
        // pass as 1. An unsigned value too big for int64_t turns negative and fails the lower
        // bound.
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
    // The same shape rule as in create, but answered with 400, before the built-in check and any
    // query.
    if (!valid_agent_id(id)) throw HttpError(400, "Invalid agent id");
    return id;
}

void refuse_built_in(const std::string& id) {
    if (id == kBuiltIn) throw HttpError(403, "The agent \"wyk\" cannot be changed here");
}

// A recurring task's schedule as the agents list's repeat rule (days counted from Monday).
json recurrence_of(const std::string& rule) {
    auto s = parse_rule(rule);
    // A rule that cannot be parsed gives null, and the task is still listed.
    if (!s) return nullptr;
    // A set interval wins over the days. 120 minutes become 2 hours, while 90 is no multiple of 60
    // and stays 90 minutes.
    if (s->every_minutes > 0) {
        bool hours = s->every_minutes % 60 == 0;
        return {{"type", "interval"},
                {"amount", hours ? s->every_minutes / 60 : s->every_minutes},
                {"unit", hours ? "hours" : "minutes"}};
    }
    if (s->days == 0x7f) return {{"type", "daily"}};
    json days = json::array();
    // Bit 0 of the mask is Sunday, so the index is shifted by one: Monday (0) reads bit 1 and
    // Sunday (6) wraps to bit 0. A mask of 3 gives [0, 6].
    for (int monday_first = 0; monday_first < 7; ++monday_first)
        if (s->days & (1u << ((monday_first + 1) % 7))) days.push_back(monday_first);
    if (days.size() == 1) return {{"type", "weekly"}, {"day_of_week", days[0]}};
    return {{"type", "specific_days"}, {"days_of_week", days}};
}

// The workspace's enabled recurring tasks: "in_progress" while a run is under way, else "pending".
json scheduled_tasks(App& app, const std::string& ws) {
    json tasks = json::array();
    // EXISTS yields one flag per task; a join would repeat a task for each of its running runs.
    for (const auto& r : app.store.query(
             "SELECT t.id, t.title, t.description, t.recurrence_rule, t.next_at, EXISTS (SELECT 1 FROM"
             " recurring_task_runs x WHERE x.workspace = t.workspace AND x.task_id = t.id AND x.status = 'running')"
             " AS running FROM recurring_tasks t WHERE t.workspace = ? AND t.enabled = 1 ORDER BY t.next_at, t.id",
             {ws})) {
        // next_at can be NULL, so it is tested before being read as an integer; such a task gets
        // an empty wake_time.
        bool due = r.at("next_at") != SqlValue(nullptr);
        tasks.push_back({{"id", r.text("id")},
                         {"status", r.integer("running") != 0 ? "in_progress" : "pending"},
                         {"title", r.text("title")},
                         {"description", r.text("description")},
                         {"wake_time", due ? iso_time(r.integer("next_at")) : ""},
                         {"recurrence", recurrence_of(r.text("recurrence_rule"))}});
    }
    return tasks;
}

}  // namespace

// The handlers keep a reference to app and run later, so app must outlive them. They look up the
// current workspace on each request instead of remembering it.
void register_agent_routes(App& app) {
    app.router.get("/api/agents", [&app](const Request& req) {
        std::string ws = cloud::current_workspace(app);
        // The built-in agent is put in first, so it heads the list whatever the query returns. In
        // active, the inner braces make an object of the key and value, and the outer ones the
        // array's list.
        json profiles = json::array({presented(app, built_in_agent(req))}), active = json::array({{{"agent_id", kBuiltIn}}});
        for (const auto& row : app.store.query(
                 "SELECT record FROM agent_profiles WHERE workspace = ? ORDER BY created_at, agent_id", {ws})) {
            // `auto_start` is a wish: the stand-in has no agent runner, so these never show as running.
            profiles.push_back(presented(app, parse_json(row.text("record")).value_or(json::object())));
        }
        return Response::json_body({{"profiles", profiles}, {"active", active}, {"tasks", scheduled_tasks(app, ws)}});
    });

    app.router.post("/api/agents", [&app](const Request& req) {
        Fields body = req.fields();
        // The limit passed is one above the id's own, which leaves a 65-byte id for valid_agent_id
        // to refuse.
        std::string id = body.required_text("agent_id", kMaxIdBytes + 1);
        if (!valid_agent_id(id))
            throw HttpError(422, "agent_id: lowercase letters, numbers, hyphens, underscores only (max 64)");
        // The lookup below cannot find the built-in agent, which has no row, so its id needs a
        // test of its own.
        if (id == kBuiltIn) throw HttpError(409, "An agent with this id already exists");
        json agent = profile_fields(body);
        agent["agent_id"] = id;
        // The body cannot set these members. Updates leave them alone, because profile_fields does
        // not return them.
        agent["tools"] = nullptr;
        agent["excluded_tools"] = json::array();
        agent["channels"] = json::array();
        agent["workspace"] = nullptr;
        agent["has_custom_soul"] = false;
        std::string ws = cloud::current_workspace(app);
        // Lookup and insert share one transaction, so an id found free is still free when the row
        // goes in.
        app.store.transaction([&] {
            if (!app.store.query("SELECT 1 FROM agent_profiles WHERE workspace = ? AND agent_id = ?", {ws, id}).empty())
                throw HttpError(409, "An agent with this id already exists");
            app.store.run("INSERT INTO agent_profiles (workspace, agent_id, record, created_at) VALUES (?, ?, ?, ?)",
                          {ws, id, agent.dump(), iso_now()});
        });
        return Response::json_body(presented(app, agent), 201);
    });

    app.router.put("/api/agents/{id}", [&app](const Request& req) {
        std::string id = path_id(req);
        refuse_built_in(id);
        Fields body = req.fields();
        // Must come before profile_fields, which lets the key pass.
        if (body.has("agent_id")) throw HttpError(422, "agent_id cannot be changed");
        json changes = profile_fields(body);
        std::string ws = cloud::current_workspace(app);
        // Read, merge and write stay in one transaction; otherwise a change saved in between would
        // be overwritten.
        json agent = app.store.transaction([&] {
            auto rows = app.store.query("SELECT record FROM agent_profiles WHERE workspace = ? AND agent_id = ?",
                                        {ws, id});
            if (rows.empty()) throw HttpError(404, "Agent not found");
            json record = parse_json(rows[0].text("record")).value_or(json::object());
            // Replaces only the top-level members that changes holds; agent_id, tools and channels
            // stay as stored.
            record.update(changes);
            app.store.run("UPDATE agent_profiles SET record = ? WHERE workspace = ? AND agent_id = ?",
                          {record.dump(), ws, id});
            return record;
        });
        return Response::json_body(presented(app, agent));
    });

    app.router.del("/api/agents/{id}", [&app](const Request& req) {
        std::string id = path_id(req);
        refuse_built_in(id);
        std::string ws = cloud::current_workspace(app);
        // The count of deleted rows doubles as the existence check, so deleting the same id again
        // gives 404.
        if (app.store.run("DELETE FROM agent_profiles WHERE workspace = ? AND agent_id = ?", {ws, id}) == 0)
            throw HttpError(404, "Agent not found");
        return Response::json_body({{"deleted", true}, {"agent_id", id}});
    });
}

}  // namespace wyk::backend
