#pragma once
// Time helpers. Records and listings write times in UTC, ISO 8601 ("2024-05-01T12:00:00Z").
#include <cstdint>
#include <filesystem>
#include <string>

namespace wyk::backend {

// Seconds since the epoch.
int64_t now_seconds();
// Milliseconds since the epoch.
int64_t now_ms();
// Now with milliseconds ("2024-05-01T12:00:00.123Z").
std::string iso_now();
// A time in milliseconds since the epoch in the same form.
std::string iso_of_ms(int64_t ms);

// To the second ("2024-05-01T12:00:00Z").
std::string iso_time(int64_t seconds);
// The same with milliseconds, always ".000" ("2024-05-01T12:00:00.000Z"), as the task and meeting records write.
std::string iso_time_ms(int64_t seconds);
// A file time (a modification time) in the same form as iso_time.
std::string iso_time(std::filesystem::file_time_type t);

// This machine's time zone: TZ, else /etc/timezone, else the zone /etc/localtime links to; "" when none tells.
std::string timezone_name();

}  // namespace wyk::backend
