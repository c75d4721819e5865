// Recurring tasks: records, their schedule in plain words, the history of their runs, and the timer that
// fires them over /ws when they come due.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "routes/routes.h"
#include "services/chat_model.h"
#include "services/cloud.h"
#include "services/settings.h"
#include "services/task_schedule.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxDescriptionBytes = 20000;
constexpr size_t kMaxRecurrenceBytes = 200;
constexpr int kHistoryLimit = 50;
constexpr const char* kNoModel = "No model configured: set one in Settings → Keys so routines can run";
constexpr size_t kPreviewBytes = 200;
constexpr size_t kSummaryBytes = 4000;
constexpr const char* kRoutinePrompt =
    "You carry out a routine the user scheduled. Do what it asks as well as you can with what you know, "
    "and answer with the result only.";

// At most `max` bytes, not cutting a UTF-8 sequence.
std::string cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

json task_json(const Row& r) {
    json out = {{"id", r.text("id")},
                {"title", r.text("title")},
                {"description", r.text("description")},
                {"priority", r.text("priority")},
                {"recurrence", r.text("recurrence")},
                {"recurrence_rule", r.text("recurrence_rule")},
                {"enabled", r.integer("enabled") != 0},
                {"created_at", r.text("created_at")}};
    if (r.integer("enabled") != 0 && r.at("next_at") != SqlValue(nullptr))
        out["next_occurrence"] = iso_time_ms(r.integer("next_at"));
    return out;
}

json execution_json(const Row& r) {
    return {{"id", r.text("id")},
            {"task_id", r.text("task_id")},
            {"status", r.text("status")},
            {"created_at", r.text("created_at")},
            {"summary", r.text_or_null("summary")}};
}

Row require_task(App& app, const std::string& ws, const std::string& id) {
    auto rows = app.store.query("SELECT * FROM recurring_tasks WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Task not found");
    return rows[0];
}

std::string priority_member(const Fields& body) {
    std::string p = body.text("priority", 16).value_or("low");
    if (p != "low" && p != "medium" && p != "high") throw HttpError(422, "Priority must be low, medium or high");
    return p;
}

Schedule schedule_member(App& app, const std::string& recurrence) {
    auto schedule = parse_recurrence(recurrence);
    if (schedule) return *schedule;
    if (interface_in_french(app))
        throw HttpError(422, "Planification non comprise : « " + recurrence +
                                 " » (essaie « tous les jours à 09:00 », « en semaine à 14:00 », « toutes les 2 heures »)");
    throw HttpError(422, "Schedule not understood: \"" + recurrence +
                             "\" (try \"daily at 09:00\", \"weekdays at 14:00\", \"every 2 hours\")");
}

// Fires the tasks that came due: one thread, woken every second or when a due time moved.
class TaskTimer {
public:
    explicit TaskTimer(App& app) : app_(app), thread_([this] { loop(); }) {}
    ~TaskTimer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void wake() { cv_.notify_all(); }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            try {
                fire_due(now_seconds());
            } catch (const std::exception& e) {
                log_error(std::string("Recurring tasks: ") + e.what());
            }
            lock.lock();
            cv_.wait_for(lock, std::chrono::seconds(1));
        }
    }

    void fire_due(int64_t now) {
        auto due = app_.store.query(
            "SELECT * FROM recurring_tasks WHERE enabled = 1 AND next_at IS NOT NULL AND next_at <= ?", {now});
        for (const auto& task : due) fire(task, now);
    }

    void fire(const Row& task, int64_t now) {
        std::string ws = task.text("workspace"), id = task.text("id"), title = task.text("title");
        auto schedule = parse_rule(task.text("recurrence_rule"));
        std::string run_id = random_hex(16), at = iso_now();
        // Move the due time first, so a run is never fired twice; a task changed meanwhile is left alone.
        bool claimed = app_.store.transaction([&] {
            SqlValue next = schedule ? SqlValue(next_after(*schedule, now)) : SqlValue(nullptr);
            int64_t changed = app_.store.run(
                "UPDATE recurring_tasks SET next_at = ? WHERE workspace = ? AND id = ? AND enabled = 1 AND next_at = ?",
                {next, ws, id, task.at("next_at")});
            if (changed == 0) return false;
            app_.store.run(
                "INSERT INTO recurring_task_runs (id, workspace, task_id, status, created_at)"
                " VALUES (?, ?, ?, 'running', ?)",
                {run_id, ws, id, at});
            app_.store.run(
                "DELETE FROM recurring_task_runs WHERE workspace = ? AND task_id = ? AND id NOT IN"
                " (SELECT id FROM recurring_task_runs WHERE workspace = ? AND task_id = ?"
                " ORDER BY created_at DESC, rowid DESC LIMIT ?)",
                {ws, id, ws, id, int64_t(kHistoryLimit)});
            return true;
        });
        if (!claimed) return;
        log_info("Recurring task fired: " + id);
        app_.events.broadcast("task_fire_started", {{"task_id", id}, {"title", title}});
        app_.events.broadcast("task_stream_start", {{"task_id", id}, {"title", title}});
        auto finish = [&](bool ok, const std::string& summary) {
            app_.store.run("UPDATE recurring_task_runs SET status = ?, summary = ? WHERE id = ?",
                           {std::string(ok ? "completed" : "failed"), cut(summary, kSummaryBytes), run_id});
            std::string preview = cut(summary, kPreviewBytes);
            if (ok)
                app_.events.broadcast("task_stream_done", {{"task_id", id},
                                                           {"result_preview", preview},
                                                           {"conversation_id", nullptr},
                                                           {"success", true}});
            else
                app_.events.broadcast("task_stream_error", {{"task_id", id}, {"error", summary}});
            app_.events.broadcast("task_fired",
                                  {{"task_id", id}, {"title", title}, {"result_summary", preview}, {"success", ok}});
        };
        // The configured model carries the task out; without one the run says so instead of inventing a result.
        auto endpoint = configured_model(app_);
        if (!endpoint) return finish(false, kNoModel);
        json messages = json::array({{{"role", "system"}, {"content", kRoutinePrompt}},
                                     {{"role", "user"}, {"content", title + "\n\n" + task.text("description")}}});
        std::string answer;
        ModelSink sink;
        sink.text = [&](const std::string& piece) {
            answer += piece;
            app_.events.broadcast("task_stream_chunk", {{"task_id", id}, {"chunk", piece}});
        };
        sink.reasoning = [](const std::string&) {};
        std::string error = stream_completion(*endpoint, messages, "", sink, [this] { return stop_.load(); });
        if (error.empty())
            finish(true, answer);
        else
            finish(false, error);
    }

    App& app_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

void register_task_routes(App& app) {
    cloud::init_crypto();
    auto timer = std::make_shared<TaskTimer>(app);
    app.services.push_back(timer);

    app.router.get("/api/recurring-tasks", [&app](const Request&) {
        auto rows = app.store.query("SELECT * FROM recurring_tasks WHERE workspace = ? ORDER BY created_at, id",
                                    {cloud::current_workspace(app)});
        json tasks = json::array();
        for (const auto& r : rows) tasks.push_back(task_json(r));
        return Response::json_body({{"tasks", tasks}});
    });

    app.router.post("/api/recurring-tasks", [&app, timer](const Request& req) {
        Fields body = req.fields();
        std::string title = trim(body.required_text("title", kMaxTitleBytes));
        std::string recurrence = trim(body.required_text("recurrence", kMaxRecurrenceBytes));
        if (title.empty()) throw HttpError(422, "Missing field: title");
        Schedule schedule = schedule_member(app, recurrence);
        std::string description = trim(body.text("description", kMaxDescriptionBytes).value_or(""));
        std::string priority = priority_member(body);
        std::string ws = cloud::current_workspace(app), id = random_hex(16);
        app.store.run(
            "INSERT INTO recurring_tasks (workspace, id, title, description, priority, recurrence, recurrence_rule,"
            " enabled, next_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
            {ws, id, title, description, priority, recurrence, to_rule(schedule),
             next_after(schedule, now_seconds()), iso_now()});
        timer->wake();
        return Response::json_body(task_json(require_task(app, ws, id)), 201);
    });

    app.router.patch("/api/recurring-tasks/{id}", [&app, timer](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        Fields body = req.fields();
        auto enabled = body.boolean("enabled");
        auto title = body.text("title", kMaxTitleBytes);
        auto description = body.text("description", kMaxDescriptionBytes);
        std::optional<std::string> priority;
        if (body.has("priority")) priority = priority_member(body);
        std::optional<std::string> recurrence;
        std::optional<Schedule> schedule;
        if (auto r = body.text("recurrence", kMaxRecurrenceBytes)) {
            recurrence = trim(*r);
            schedule = schedule_member(app, *recurrence);
        }
        if (title && trim(*title).empty()) throw HttpError(422, "Missing field: title");
        std::string ws = cloud::current_workspace(app);
        Row row = app.store.transaction([&] {
            Row before = require_task(app, ws, id);
            auto set = [&](const char* column, SqlValue v) {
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
            bool was = before.integer("enabled") != 0, now_enabled = enabled.value_or(was);
            if (enabled) set("enabled", int64_t(now_enabled ? 1 : 0));
            // A resumed task or a new schedule counts from now: paused time is not made up.
            if (now_enabled && (recurrence || !was)) {
                auto s = schedule ? schedule : parse_rule(require_task(app, ws, id).text("recurrence_rule"));
                set("next_at", s ? SqlValue(next_after(*s, now_seconds())) : SqlValue(nullptr));
            }
            return require_task(app, ws, id);
        });
        timer->wake();
        return Response::json_body(task_json(row));
    });

    app.router.del("/api/recurring-tasks/{id}", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        std::string ws = cloud::current_workspace(app);
        app.store.transaction([&] {
            require_task(app, ws, id);
            app.store.run("DELETE FROM recurring_task_runs WHERE workspace = ? AND task_id = ?", {ws, id});
            app.store.run("DELETE FROM recurring_tasks WHERE workspace = ? AND id = ?", {ws, id});
        });
        return Response::json_body({{"deleted", true}, {"id", id}});
    });

    app.router.get("/api/recurring-tasks/{id}/history", [&app](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        std::string ws = cloud::current_workspace(app);
        require_task(app, ws, id);
        auto rows = app.store.query(
            "SELECT * FROM recurring_task_runs WHERE workspace = ? AND task_id = ? ORDER BY created_at DESC, rowid DESC",
            {ws, id});
        json history = json::array();
        for (const auto& r : rows) history.push_back(execution_json(r));
        return Response::json_body({{"history", history}});
    });

    if (!app.config.test_hooks) return;
    // Makes a task come due in `in_seconds` (0 by default), so tests see the timer fire without waiting.
    app.router.post("/api/test/recurring-tasks/{id}/due", [&app, timer](const Request& req) {
        std::string id = req.param("id");
        check_id(id, "task");
        auto raw = req.fields().raw();
        int64_t in = raw.contains("in_seconds") && raw["in_seconds"].is_number_integer()
                         ? std::clamp<int64_t>(raw["in_seconds"].get<int64_t>(), 0, 86400)
                         : 0;
        std::string ws = cloud::current_workspace(app);
        require_task(app, ws, id);
        app.store.run("UPDATE recurring_tasks SET next_at = ? WHERE workspace = ? AND id = ?",
                      {now_seconds() + in, ws, id});
        timer->wake();
        return Response::json_body(task_json(require_task(app, ws, id)));
    });
}

}  // namespace wyk::backend
