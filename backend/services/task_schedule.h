#pragma once
// The schedule of a recurring task: read from plain words ("daily at 09:00", "weekdays at 14:00",
// "every 2 hours"), kept as a recurrence rule ("FREQ=DAILY;BYHOUR=9;BYMINUTE=0"), and the next time it
// comes due. Times of day are the machine's local time.
#include <cstdint>
#include <optional>
#include <string>

namespace wyk::backend {

struct Schedule {
    int64_t every_minutes = 0;  // > 0: a fixed interval; the fields below are then unused
    int hour = 9;
    int minute = 0;
    unsigned days = 0x7f;  // bit n = weekday n (0 Sunday ... 6 Saturday)
    bool operator==(const Schedule&) const = default;
};

// Nothing when the words are not understood.
std::optional<Schedule> parse_recurrence(const std::string& text);
std::string to_rule(const Schedule& schedule);
std::optional<Schedule> parse_rule(const std::string& rule);
// The first time after `now` (seconds since the epoch) the schedule comes due.
int64_t next_after(const Schedule& schedule, int64_t now);

}  // namespace wyk::backend
