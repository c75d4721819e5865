#pragma once
// Row changes of the tables the pages follow live (the data service's "postgres_changes"): the route groups
// that write those rows publish them, the live-channel socket passes them on to its subscribers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/http_types.h"

namespace wyk::backend {

struct RowChange {
    std::string table;      // "app_note", "app_folder", "app_recap"
    std::string type;       // "INSERT", "UPDATE" or "DELETE"
    std::string workspace;  // the account the row belongs to
    json record;            // the row after the change (INSERT, UPDATE), else an empty object
    json old_record;        // the row's key before the change (UPDATE, DELETE), else an empty object
};

class ChangeFeed {
public:
    using Listener = std::function<void(const RowChange&)>;

    uint64_t listen(Listener listener);
    void unlisten(uint64_t id);
    // Calls every listener, outside the feed's lock (a listener may listen or unlisten).
    void publish(const RowChange& change);
    // The change of one row of `table` with that id.
    void publish(std::string table, std::string type, std::string workspace, const json& row);

private:
    std::mutex mutex_;
    uint64_t next_ = 1;
    std::map<uint64_t, std::shared_ptr<Listener>> listeners_;
};

}  // namespace wyk::backend
