// Recurring tasks at /api/recurring-tasks: records, their schedule in plain words and the history of their runs;
// services/recurring_tasks.h runs them when they come due.
#include <algorithm>

#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/cloud.h"
#include "services/recurring_tasks.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxDescriptionBytes = 20000;
constexpr size_t kMaxRecurrenceBytes = 200;

}  // namespace

// Registers the task routes around one shared RecurringTasks object, which both creates tasks and
// runs the timer. A route that moves next_at on an existing task wakes the timer afterwards.
void register_task_routes(App& app) {
    cloud::init_crypto();
    auto owned = std::make_shared<RecurringTasks>(app);
    app.services.push_back(owned);
    app.share(owned);
    RecurringTasks* timer = owned.get();  // the routes go with the App, after its services

    app.router.get("/api/recurring-tasks", [&app](const Request&) {
        // The id settles the order of tasks with the same created_at, so the list does not shuffle
        // between requests.
        auto rows = app.store.query("SELECT * FROM recurring_tasks WHERE workspace = ? ORDER BY created_at, id",
                                    {cloud::current_workspace(app)});
        json tasks = json::array();
        for (const auto& r : rows) tasks.push_back(recurring_task_json(r));
        return Response::json_body({{"tasks", tasks}});
    });

    app.router.post("/api/recurring-tasks", [&app, timer](const Request& req) {
        Fields body = req.fields();
        std::string title = body.required_text("title", kMaxTitleBytes);
        std::string recurrence = body.required_text("recurrence", kMaxRecurrenceBytes);
        std::string description = body.text("description", kMaxDescriptionBytes).value_or("");
        std::string priority = body.text("priority", 16).value_or("low");
        // Creation is left to the RecurringTasks object, whereas the PATCH route below writes the
        // columns itself.
        return Response::json_body(timer->create(cloud::current_workspace(app), title, description, recurrence, priority), 201);
    });

    app.router.patch("/api/recurring-tasks/{id}", [&app, timer](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        Fields body = req.fields();
        // These stay optional so that a field left out can be told from one that was sent: no
        // "enabled" keeps the state, false pauses the task.
        auto enabled = body.boolean("enabled");
        auto title = body.text("title", kMaxTitleBytes);
        auto description = body.text("description", kMaxDescriptionBytes);
        std::optional<std::string> priority;
        // Without the has() check the "low" default would overwrite the stored priority on every
        // patch that does not mention it.
        if (body.has("priority")) priority = checked_priority(body.text("priority", 16).value_or("low"));
        std::optional<std::string> recurrence;
        std::optional<Schedule> schedule;
        if (auto r = body.text("recurrence", kMaxRecurrenceBytes)) {
            recurrence = trim(*r);
            // The words are kept for display and the schedule for computing; they are set
            // together, so the code below tests recurrence alone before it uses both.
            schedule = schedule_of_words(*recurrence);
        }
        // A missing title means no change, while one of blanks only is refused. Like the checks
        // above, this comes before the transaction, so a refused request writes nothing.
        if (title && trim(*title).empty()) throw HttpError(422, "Missing field: title");
        std::string ws = cloud::current_workspace(app);
        // Reading the old state, the updates and the final read share one transaction, so next_at
        // is worked out from the same row that is changed.
        Row row = app.store.transaction([&] {
            Row before = require_recurring_task(app, ws, id);
            auto set = [&](const char* column, SqlValue v) {
                // A placeholder cannot stand for a column name, so it is joined into the
                // statement; pass only literals from this code, never request text.
                app.store.run(std::string("UPDATE recurring_tasks SET ") + column + " = ? WHERE workspace = ? AND id = ?",
                              {std::move(v), ws, id});
            };
            if (title) set("title", trim(*title));
            if (description) set("description", trim(*description));
            if (priority) set("priority", *priority);
            if (recurrence) {
                set("recurrence", *recurrence);
                set("recurrence_rule", to_rule(*schedule));
            }
            // For a paused task, {"enabled": true} gives was = false and now_enabled = true, so
            // next_at is computed anew. A patch with only a title on a running task leaves both
            // true and next_at untouched.
            bool was = before.integer("enabled") != 0, now_enabled = enabled.value_or(was);
            if (enabled) set("enabled", int64_t(now_enabled ? 1 : 0));
            // A resumed task or a new schedule counts from now: paused time is not made up.
            if (now_enabled && (recurrence || !was)) {
                // A new schedule wins; a task resumed without one gets its stored rule parsed
                // again. If that yields no schedule, next_at becomes null.
                auto s = schedule ? schedule : parse_rule(require_recurring_task(app, ws, id).text("recurrence_rule"));
                set("next_at", s ? SqlValue(next_after(*s, now_seconds())) : SqlValue(nullptr));
            }
            return require_recurring_task(app, ws, id);
        });
        // Comes after the transaction, so the new next_at is already stored when the timer is
        // woken.
        timer->wake();
        return Response::json_body(recurring_task_json(row));
    });

    app.router.del("/api/recurring-tasks/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        std::string ws = cloud::current_workspace(app);
        // The runs and their task go in one transaction, so no history is left behind without its
        // task.
        app.store.transaction([&] {
            require_recurring_task(app, ws, id);
            app.store.run("DELETE FROM recurring_task_runs WHERE workspace = ? AND task_id = ?", {ws, id});
            app.store.run("DELETE FROM recurring_tasks WHERE workspace = ? AND id = ?", {ws, id});
        });
        return Response::json_body({{"deleted", true}, {"id", id}});
    });

    app.router.get("/api/recurring-tasks/{id}/history", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        std::string ws = cloud::current_workspace(app);
        require_recurring_task(app, ws, id);
        // Newest run first; of runs with the same created_at, the one with the higher rowid leads.
        auto rows = app.store.query(
            "SELECT * FROM recurring_task_runs WHERE workspace = ? AND task_id = ? ORDER BY created_at DESC, rowid DESC",
            {ws, id});
        json history = json::array();
        for (const auto& r : rows) {
            json run = task_run_json(r);
            // a failed run's summary is the reason it failed, said in the page's language
            if (run["status"] == "failed" && run["summary"].is_string())
                run["summary"] = localized(req, run["summary"].get<std::string>());
            history.push_back(run);
        }
        return Response::json_body({{"history", history}});
    });

    if (!app.config.test_hooks) return;
    // Makes a task come due in `in_seconds` (0 by default), so tests see the timer fire without waiting.
    app.router.post("/api/test/recurring-tasks/{id}/due", [&app, timer](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        auto raw = req.fields().raw();
        // A missing or non-integer value counts as 0, and others are held within a day: -5 becomes
        // 0 and 100000 becomes 86400.
        int64_t in = raw.contains("in_seconds") && raw["in_seconds"].is_number_integer()
                         ? std::clamp<int64_t>(raw["in_seconds"].get<int64_t>(), 0, 86400)
                         : 0;
        std::string ws = cloud::current_workspace(app);
        require_recurring_task(app, ws, id);
        // Only next_at moves; the recurrence and its rule stay as they were.
        app.store.run("UPDATE recurring_tasks SET next_at = ? WHERE workspace = ? AND id = ?",
                      {now_seconds() + in, ws, id});
        timer->wake();
        return Response::json_body(recurring_task_json(require_recurring_task(app, ws, id)));
    });
}

}  // namespace wyk::backend
