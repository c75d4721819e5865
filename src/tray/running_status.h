#pragma once
// What the backend reports as running (GET /api/status/running), read strictly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::tray {

struct RunningItem {
    std::string id, title, kind, phase;
    bool operator==(const RunningItem&) const = default;
};

struct Counts {
    uint32_t agents = 0, sequences = 0, tasks = 0, scripts = 0;
    bool operator==(const Counts&) const = default;
};

struct RunningStatus {
    std::vector<RunningItem> running;
    Counts counts;
    bool operator==(const RunningStatus&) const = default;
};

// Missing keys take their defaults and unknown keys are ignored; a known key with the wrong type, a count
// outside 0..4294967295 (or with a fraction or exponent) or a known key given twice makes the body unreadable.
std::optional<RunningStatus> parse_running_status(std::string_view body);

}  // namespace wyk::tray
