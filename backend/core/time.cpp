/*
 * Reads the system clock and turns times into UTC text. The millisecond path runs from now_ms
 * through iso_of_ms; the forms in whole seconds all go through iso_time. timezone_name stands
 * apart and asks the environment, then two system files.
 */
#include "core/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/files.h"

namespace wyk::backend {

int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_now() { return iso_of_ms(now_ms()); }

std::string iso_of_ms(int64_t ms) {
    // A negative value would give a negative remainder and spoil the three-digit field, so earlier
    // times become the epoch. 1500 gives "1970-01-01T00:00:01.500Z".
    if (ms < 0) ms = 0;
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string iso_time(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Position 19 is just before the "Z" as long as the year has four digits.
std::string iso_time_ms(int64_t seconds) { return iso_time(seconds).insert(19, ".000"); }

std::string iso_time(std::filesystem::file_time_type t) {
    using namespace std::chrono;
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before its seconds are taken.
    return iso_time(duration_cast<seconds>(file_clock::to_sys(t).time_since_epoch()).count());
}

std::string timezone_name() {
    // A TZ that is set but empty counts as unset.
    if (const char* tz = std::getenv("TZ"); tz && *tz) return tz;
    std::string tz = first_line_of("/etc/timezone");
    if (!tz.empty()) return tz;
    std::error_code ec;
    std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
    // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" gives
    // "Europe/Paris". With the error code passed in, an unreadable link falls through to the empty
    // answer.
    if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) return target.substr(at + 9);
    return {};
}

}  // namespace wyk::backend
