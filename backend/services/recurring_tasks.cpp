/*
 * Stores routines, looks about once a second for those that are due, and runs each as a chat turn
 * on a thread of its own. The timer thread goes from loop to fire_due to fire, which claims the
 * due time in the store before it starts the thread that calls run. That thread lists itself in
 * finished_ when it ends, and loop joins it on a later pass. Run threads, timer and destructor
 * share their state under mutex_, and stopping follows a fixed order: set stop_, join the timer,
 * cancel the conversations, join the runs.
 */
#include "services/recurring_tasks.h"

#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "services/chat_model.h"
#include "services/chat_turns.h"
#include "services/settings.h"
#include "services/started_conversations.h"

namespace wyk::backend {

namespace {

constexpr size_t kMaxTitleBytes = 500;
constexpr size_t kMaxDescriptionBytes = 20000;
constexpr size_t kMaxRecurrenceBytes = 200;
constexpr int kHistoryLimit = 50;
constexpr const char* kNoModel = "No model configured: set one in Settings → Keys so routines can run";
constexpr size_t kPreviewBytes = 200;
constexpr size_t kSummaryBytes = 4000;

// At most `max` bytes, not cutting a UTF-8 sequence.
std::string cut(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would fall
    // inside a character, so the end moves back: "aé" (3 bytes) cut at 2 gives "a".
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

json recurring_task_json(const Row& r) {
    json out = {{"id", r.text("id")},
                {"title", r.text("title")},
                {"description", r.text("description")},
                {"priority", r.text("priority")},
                {"recurrence", r.text("recurrence")},
                {"recurrence_rule", r.text("recurrence_rule")},
                {"enabled", r.integer("enabled") != 0},
                {"created_at", r.text("created_at")}};
    // A disabled routine may still have a next_at in its row; the field is left out then, and also
    // when no due time is stored.
    if (r.integer("enabled") != 0 && r.at("next_at") != SqlValue(nullptr))
        out["next_occurrence"] = iso_time_ms(r.integer("next_at"));
    return out;
}

json task_run_json(const Row& r) {
    return {{"id", r.text("id")},
            {"task_id", r.text("task_id")},
            {"status", r.text("status")},
            {"created_at", r.text("created_at")},
            {"summary", r.text_or_null("summary")}};
}

Row require_recurring_task(App& app, const std::string& ws, const std::string& id) {
    // The workspace is part of the lookup, so a task of another workspace gives the same 404 as an
    // id that does not exist.
    auto rows = app.store.query("SELECT * FROM recurring_tasks WHERE workspace = ? AND id = ?", {ws, id});
    if (rows.empty()) throw HttpError(404, "Task not found");
    return rows[0];
}

std::string checked_priority(const std::string& p) {
    if (p != "low" && p != "medium" && p != "high") throw HttpError(422, "Priority must be low, medium or high");
    return p;
}

Schedule schedule_of_words(const std::string& recurrence) {
    auto schedule = parse_recurrence(recurrence);
    if (schedule) return *schedule;
    throw HttpError(422, "Schedule not understood: \"" + recurrence +
                             "\" (try \"daily at 09:00\", \"weekdays at 14:00\", \"every 2 hours\")");
}

// thread_ is the last member declared, so the mutex, the condition variable and the maps exist
// before loop starts using them. A member added after it would not.
RecurringTasks::RecurringTasks(App& app) : app_(app), thread_([this] { loop(); }) {}

RecurringTasks::~RecurringTasks() {
    std::map<std::string, std::string> conversations;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // Copied so that the cancelling below can go on without mutex_, which each run needs in
        // order to end.
        conversations = run_conversations_;
    }
    cv_.notify_all();
    // Only the timer thread adds to runs_ or erases from it, so once it is joined the map can be
    // walked below without the lock.
    thread_.join();
    if (auto chat = chat_.lock())
        for (const auto& [_, conversation] : conversations) chat->cancel(conversation);
    for (auto& [_, t] : runs_)
        if (t.joinable()) t.join();
}

void RecurringTasks::wake() { cv_.notify_all(); }

json RecurringTasks::create(const std::string& ws, const std::string& title_in, const std::string& description_in,
                            const std::string& recurrence_in, const std::string& priority) {
    // Trimming comes before the checks, so a title of spaces counts as missing and the limits
    // apply to the text as stored, in bytes.
    std::string title = trim(title_in), recurrence = trim(recurrence_in), description = trim(description_in);
    if (title.empty()) throw HttpError(422, "Missing field: title");
    if (title.size() > kMaxTitleBytes) throw HttpError(422, "Field is too long: title");
    if (recurrence.empty()) throw HttpError(422, "Missing field: recurrence");
    if (recurrence.size() > kMaxRecurrenceBytes) throw HttpError(422, "Field is too long: recurrence");
    if (description.size() > kMaxDescriptionBytes) throw HttpError(422, "Field is too long: description");
    Schedule schedule = schedule_of_words(recurrence);
    checked_priority(priority);
    std::string id = random_hex(16);
    app_.store.run(
        "INSERT INTO recurring_tasks (workspace, id, title, description, priority, recurrence, recurrence_rule,"
        " enabled, next_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
        {ws, id, title, description, priority, recurrence, to_rule(schedule), next_after(schedule, now_seconds()),
         iso_now()});
    wake();
    // Read back from the store so that the answer shows the row as kept, with its next occurrence.
    return recurring_task_json(require_recurring_task(app_, ws, id));
}

void RecurringTasks::loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // the runs that ended are joined
        for (const auto& id : finished_) {
            auto it = runs_.find(id);
            if (it == runs_.end()) continue;
            // Joining with mutex_ held cannot deadlock: a run puts its id in finished_ as its last
            // step under the lock, so it never needs the lock again.
            if (it->second.joinable()) it->second.join();
            runs_.erase(it);
        }
        finished_.clear();
        // fire takes mutex_ itself and a std::mutex cannot be locked twice by one thread. Letting
        // go also allows runs to end and the destructor to set stop_ during the store work.
        lock.unlock();
        // An exception leaving a thread's function would end the whole program; here a failed pass
        // is logged and the next one tries again.
        try {
            fire_due(now_seconds());
        } catch (const std::exception& e) {
            log_error(std::string("Recurring tasks: ") + e.what());
        }
        lock.lock();
        // There is no condition to recheck: a wake that comes while the timer is busy is not
        // remembered, but the wait lasts a second at most.
        cv_.wait_for(lock, std::chrono::seconds(1));
    }
}

void RecurringTasks::fire_due(int64_t now) {
    auto due = app_.store.query(
        "SELECT * FROM recurring_tasks WHERE enabled = 1 AND next_at IS NOT NULL AND next_at <= ?", {now});
    for (const auto& task : due) fire(task, now);
}

void RecurringTasks::fire(const Row& task, int64_t now) {
    std::string ws = task.text("workspace"), id = task.text("id");
    auto schedule = parse_rule(task.text("recurrence_rule"));
    std::string run_id = random_hex(16), at = iso_now();
    // Move the due time first, so a run is never fired twice; a task changed meanwhile is left alone.
    bool claimed = app_.store.transaction([&] {
        // Worked out from now, not from the old due time, so a routine that was overdue for long
        // is not run once for each time it missed. A rule that no longer parses gives null: this
        // run still goes ahead, but the task is not found due again.
        SqlValue next = schedule ? SqlValue(next_after(*schedule, now)) : SqlValue(nullptr);
        // The update matches only if next_at still has the value read by fire_due. No row changed
        // means the task was disabled, removed or rescheduled since, and no run is recorded.
        int64_t changed = app_.store.run(
            "UPDATE recurring_tasks SET next_at = ? WHERE workspace = ? AND id = ? AND enabled = 1 AND next_at = ?",
            {next, ws, id, task.at("next_at")});
        if (changed == 0) return false;
        app_.store.run(
            "INSERT INTO recurring_task_runs (id, workspace, task_id, status, created_at)"
            " VALUES (?, ?, ?, 'running', ?)",
            {run_id, ws, id, at});
        // Keeps the newest 50 runs of the task, the one just inserted among them; rowid settles
        // the order of runs with the same created_at.
        app_.store.run(
            "DELETE FROM recurring_task_runs WHERE workspace = ? AND task_id = ? AND id NOT IN"
            " (SELECT id FROM recurring_task_runs WHERE workspace = ? AND task_id = ?"
            " ORDER BY created_at DESC, rowid DESC LIMIT ?)",
            {ws, id, ws, id, int64_t(kHistoryLimit)});
        return true;
    });
    if (!claimed) return;
    log_info("Recurring task fired: " + id);
    // each run on a thread of its own: one that waits (an approval, a slow tool) holds back no other routine
    std::lock_guard lock(mutex_);
    // Tested under the same lock that the destructor sets it under, so no thread is added after
    // stopping began. Holding the lock through the assignment also keeps a very short run from
    // listing itself in finished_ before runs_ has its thread.
    if (stop_) return;
    runs_[run_id] = std::thread([this, ws, id, title = task.text("title"), description = task.text("description"), run_id] {
        try {
            run(ws, id, title, description, run_id);
        } catch (const std::exception& e) {
            log_error(std::string("Recurring task run failed: ") + e.what());
        }
        std::lock_guard lock(mutex_);
        run_conversations_.erase(run_id);
        finished_.push_back(run_id);
    });
}

void RecurringTasks::run(std::string ws, std::string id, std::string title, std::string description,
                         std::string run_id) {
    app_.events.broadcast("task_fire_started", {{"task_id", id}, {"title", title}});
    app_.events.broadcast("task_stream_start", {{"task_id", id}, {"title", title}});
    json conversation = nullptr;
    // Each return of run goes through here, so the stored status and the closing events agree. It
    // captures conversation by reference: a run that fails before one is set tells the pages null.
    // The row keeps up to 4000 bytes and the preview 200, while "task_execution_done" carries the
    // whole answer.
    auto finish = [&](bool ok, const std::string& summary) {
        app_.store.run("UPDATE recurring_task_runs SET status = ?, summary = ? WHERE id = ?",
                       {std::string(ok ? "completed" : "failed"), cut(summary, kSummaryBytes), run_id});
        // the run keeps its reason in English (each page reads it in its own language); the open pages are told it in
        // the interface's
        std::string told = ok ? summary : in_interface_language(app_, summary);
        std::string preview = cut(told, kPreviewBytes);
        if (ok) {
            app_.events.broadcast("task_stream_done", {{"task_id", id},
                                                       {"result_preview", preview},
                                                       {"conversation_id", conversation},
                                                       {"success", true}});
            if (!conversation.is_null())
                app_.events.broadcast("task_execution_done",
                                      {{"task_id", id}, {"response", summary}, {"conversation_id", conversation}});
        } else {
            app_.events.broadcast("task_stream_error", {{"task_id", id}, {"error", told}});
            app_.events.broadcast("task_error", {{"task_id", id}, {"error", told}, {"conversation_id", conversation}});
        }
        app_.events.broadcast("task_fired",
                              {{"task_id", id}, {"title", title}, {"result_summary", preview}, {"success", ok}});
    };
    // The agent carries the task out with the configured model; without one the run says so instead of
    // inventing a result.
    auto chat = app_.shared<ChatService>();
    if (!configured_model(app_)) return finish(false, kNoModel);
    if (!chat) return finish(false, "The chat is not running");
    std::string conv = new_conversation_id();
    create_conversation(app_, ws, conv, title);
    {
        std::lock_guard lock(mutex_);
        // The test and the registration share one lock: either the destructor's copy holds this
        // conversation and cancels it, or the run sees stop_ and never starts its turn. finish is
        // called here with mutex_ held, so it must not lock it.
        if (stop_) return finish(false, "Stopped");
        run_conversations_[run_id] = conv;
        chat_ = chat;
    }
    conversation = conv;
    app_.events.broadcast("task_triggered", {{"task", {{"id", id}, {"title", title}}}, {"conversation_id", conv}});
    TurnInput in;
    in.workspace = ws;
    in.conversation_id = conv;
    in.user_message_id = "task-" + run_id;
    in.content = description.empty() ? title : title + "\n\n" + description;
    // Only text pieces are passed on live; other chunks of the turn are dropped here. The full
    // text comes back in the outcome.
    ChatService::Outcome outcome = chat->run_turn(in, [&](const json& chunk) {
        if (chunk.value("type", "") != "text-delta") return;
        std::string piece = text_member(chunk, "delta");
        if (!piece.empty()) app_.events.broadcast("task_stream_chunk", {{"task_id", id}, {"chunk", piece}});
    });
    // The mark is an extra on the message: failing to set it is logged, and the run still ends
    // with the turn's own result.
    try {
        mark_message_source(app_, ws, conv, in.user_message_id, "task");
    } catch (const std::exception& e) {
        log_warn(std::string("Routine's message not marked: ") + e.what());
    }
    // Any error text makes the run a failure, even if part of an answer was already streamed.
    if (!outcome.error.empty()) return finish(false, outcome.error);
    finish(true, outcome.text);
}

}  // namespace wyk::backend
