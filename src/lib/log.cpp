/*
 * Writes diagnostic lines to standard error or to a file and renders text and paths in quoted
 * form. Both writers build the whole line with its line feed in a buffer, hand it to a single
 * write call and ignore the result. No state is kept between calls.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace wyk {

void write_stderr_line(std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    // One write per line so lines from different threads do not interleave.
    (void)!::write(STDERR_FILENO, buf.data(), buf.size());
}

void append_log_line(const std::filesystem::path& file, std::string_view line) {
    // O_APPEND puts the write at the file's current end, even when another opener has added lines
    // since.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string buf(line);
    buf.push_back('\n');
    (void)!::write(fd, buf.data(), buf.size());
    ::close(fd);
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up fail the c < 0x20 test and pass through
    // unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char tmp[12];
                    std::snprintf(tmp, sizeof tmp, "\\u{%x}", c);
                    out += tmp;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string debug_path(const std::optional<std::filesystem::path>& p) {
    if (!p) return "None";
    return "Some(" + debug_quote(p->string()) + ")";
}

int64_t unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace wyk
