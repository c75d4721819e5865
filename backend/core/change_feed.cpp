/*
 * Hands each row change to the registered listeners, in the publisher's thread and in the order
 * they were registered, since ids only grow and the map is sorted by id.
 */
#include "core/change_feed.h"

#include <vector>

namespace wyk::backend {

uint64_t ChangeFeed::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    uint64_t id = next_++;
    listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void ChangeFeed::unlisten(uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void ChangeFeed::publish(const RowChange& change) {
    // The copied pointers keep a listener alive through this round, so one removed meanwhile may
    // still be called once.
    std::vector<std::shared_ptr<Listener>> now;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, l] : listeners_) now.push_back(l);
    }
    for (const auto& l : now) (*l)(change);
}

void ChangeFeed::publish(std::string table, std::string type, std::string workspace, const json& row) {
    RowChange c{std::move(table), std::move(type), std::move(workspace), json::object(), json::object()};
    // An UPDATE fills both sides, while a DELETE carries only the old id, which is null when the
    // row has none.
    if (c.type != "DELETE") c.record = row;
    if (c.type != "INSERT") c.old_record = {{"id", row.value("id", json())}};
    publish(c);
}

}  // namespace wyk::backend
