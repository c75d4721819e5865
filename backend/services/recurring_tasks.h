#pragma once
// Recurring tasks ("routines"): their records, their schedule in plain words, the history of their runs, and
// the timer that runs them when they come due. A run is a turn of the agent, tools included, in a conversation
// of its own that the pages are told of over /ws: "task_triggered" with the conversation, its answer as
// "task_stream_*", then "task_execution_done" (or "task_error") and "task_fired".
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"
#include "services/task_schedule.h"

namespace wyk::backend {

class ChatService;

json recurring_task_json(const Row& r);
json task_run_json(const Row& r);
Row require_recurring_task(App& app, const std::string& ws, const std::string& id);
// "low", "medium" or "high"; 422 otherwise.
std::string checked_priority(const std::string& priority);
// The schedule of plain words (English or French); 422 with examples when it is not understood.
Schedule schedule_of_words(const std::string& recurrence);

class RecurringTasks {
public:
    explicit RecurringTasks(App& app);
    ~RecurringTasks();  // stops the timer and the runs under way
    RecurringTasks(const RecurringTasks&) = delete;
    RecurringTasks& operator=(const RecurringTasks&) = delete;

    // A new routine (trimmed title and description; 422 for a missing title, an unknown schedule or priority).
    json create(const std::string& ws, const std::string& title, const std::string& description,
                const std::string& recurrence, const std::string& priority);
    // A due time moved: the timer looks again now.
    void wake();

private:
    void loop();
    void fire_due(int64_t now);
    void fire(const Row& task, int64_t now);
    void run(std::string ws, std::string id, std::string title, std::string description, std::string run_id);

    App& app_;
    std::weak_ptr<ChatService> chat_;  // the chat the runs use (the App's registry is gone by our end)
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::map<std::string, std::thread> runs_;  // run id -> its thread, while it runs or until joined
    std::map<std::string, std::string> run_conversations_;  // run id -> its conversation, while it runs
    std::vector<std::string> finished_;  // runs whose thread is done and waits to be joined
    std::thread thread_;
};

}  // namespace wyk::backend
