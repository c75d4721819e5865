#pragma once
// Times as the listings and records write them: UTC, ISO 8601 to the second ("2024-05-01T12:00:00Z").
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace wyk::backend {

inline std::string iso_time(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The same with milliseconds, always ".000" ("2024-05-01T12:00:00.000Z"), as the task and meeting records write.
inline std::string iso_time_ms(int64_t seconds) { return iso_time(seconds).insert(19, ".000"); }

// A file time (a modification time) in the same form.
inline std::string iso_time(std::filesystem::file_time_type t) {
    using namespace std::chrono;
    return iso_time(duration_cast<seconds>(file_clock::to_sys(t).time_since_epoch()).count());
}

}  // namespace wyk::backend
