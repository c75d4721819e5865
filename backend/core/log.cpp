/*
 * Builds each log entry as one finished line in memory, with control bytes replaced by '?', and
 * hands it to the chosen stream.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace wyk::backend {
namespace {
std::mutex g_log_mutex;

void write_line(FILE* out, std::string_view level, std::string_view message) {
    std::string line = "[backend] ";
    line += level;
    line += ' ';
    // One entry per line, whatever the message holds (paths come from requests).
    for (char c : message) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    line += '\n';
    // One lock serves both streams; it is taken only once the line is ready, so threads wait just
    // for the write and flush.
    std::lock_guard lock(g_log_mutex);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
}  // namespace

void log_info(std::string_view message) { write_line(stdout, "INFO", message); }
void log_warn(std::string_view message) { write_line(stderr, "WARNING", message); }
void log_error(std::string_view message) { write_line(stderr, "ERROR", message); }

}  // namespace wyk::backend
