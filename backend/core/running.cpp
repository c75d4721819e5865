/*
 * Keeps a list of running work behind one mutex, in the order items were first added. Entries stay
 * until remove or kill_scripts takes them out. Only kill_scripts calls a stop function; replacing
 * or removing an entry drops its function uncalled.
 */
#include "core/running.h"

#include <algorithm>

namespace wyk::backend {

void RunningRegistry::put(RunningItem item, std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.item.id == item.id) {
            // Overwriting in place keeps the item's position in the reported list.
            e = Entry{std::move(item), std::move(stop)};
            return;
        }
    }
    entries_.push_back(Entry{std::move(item), std::move(stop)});
}

bool RunningRegistry::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.item.id == id; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool RunningRegistry::set_phase(const std::string& id, const std::string& phase) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_) {
        if (e.item.id == id) {
            e.item.phase = phase;
            return true;
        }
    }
    return false;
}

nlohmann::json RunningRegistry::status() {
    std::lock_guard lock(mutex_);
    nlohmann::json running = nlohmann::json::array();
    uint64_t agents = 0, sequences = 0, tasks = 0, scripts = 0;
    for (const auto& e : entries_) {
        running.push_back({{"id", e.item.id}, {"title", e.item.title}, {"kind", e.item.kind}, {"phase", e.item.phase}});
        // Other kinds, such as "chat", are listed under "running" but not counted.
        if (e.item.kind == "agent")
            ++agents;
        else if (e.item.kind == "sequence")
            ++sequences;
        else if (e.item.kind == "task")
            ++tasks;
        else if (e.item.kind == "script")
            ++scripts;
    }
    return {{"running", running},
            {"counts", {{"agents", agents}, {"sequences", sequences}, {"tasks", tasks}, {"scripts", scripts}}}};
}

size_t RunningRegistry::kill_scripts() {
    std::vector<Entry> scripts;
    {
        std::lock_guard lock(mutex_);
        // Stable, so the rest keep their order: agent, script A, task, script B becomes agent,
        // task, then A and B.
        auto split = std::stable_partition(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return e.item.kind != "script"; });
        scripts.assign(std::make_move_iterator(split), std::make_move_iterator(entries_.end()));
        entries_.erase(split, entries_.end());
    }
    // Called without the lock, since a stop function that calls remove() would otherwise deadlock
    // on mutex_. The entry is already gone, so that call just returns false.
    for (auto& e : scripts)
        if (e.stop) e.stop();
    return scripts.size();
}

}  // namespace wyk::backend
