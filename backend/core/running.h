#pragma once
// What the stand-in is running now, as /api/status/running reports it. Whoever starts work registers it
// here and removes it when it ends; a "script" item carries the function that stops it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wyk::backend {

struct RunningItem {
    std::string id;
    std::string title;
    std::string kind;  // "chat", "agent", "task", "sequence", "script" or another word
    std::string phase;
};

class RunningRegistry {
public:
    // Adds the item, or replaces the one with the same id.
    void put(RunningItem item, std::function<void()> stop = {});
    bool remove(const std::string& id);
    bool set_phase(const std::string& id, const std::string& phase);
    // {"running": [...], "counts": {"agents", "sequences", "tasks", "scripts"}}
    nlohmann::json status();
    // Stops and removes every "script" item; answers how many there were.
    size_t kill_scripts();

private:
    struct Entry {
        RunningItem item;
        std::function<void()> stop;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace wyk::backend
