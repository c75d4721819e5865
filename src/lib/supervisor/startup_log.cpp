/*
 * Maintains the backend's startup log: it empties the file for a new launch, stamps the launch
 * steps, and copies in the backend's output line by line. Both kinds of line go to standard error
 * first and then to the file. Rotation has to precede a launch's first line, because it discards
 * what the file holds. Forwarders run on their own threads and share only the file, whose size
 * they look up again for each line.
 */
#include "startup_log.h"

#include "lib/log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyk {
namespace {

// A missing file counts as empty, so the forwarder treats it as below the cap and keeps appending.
uintmax_t file_size_or_zero(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<uintmax_t>(st.st_size);
}

}  // namespace

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // Gathers the code point from the payload bits, to check its range afterwards. For E2 82
        // AC it goes 0x2, 0x82, 0x20AC, which is valid for three bytes; C0 80 yields 0, too small
        // for two bytes, and is refused.
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else
            return false;
        // A character cut off at the end of the text makes the whole text invalid.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

// The size cap is not applied here, so launch steps are recorded even when forwarded output has
// filled the file.
void startup_log(const std::filesystem::path& log, std::string_view message, bool error) {
    std::string line = "[" + std::to_string(std::max<int64_t>(unix_seconds(), 0)) + "] " +
                       (error ? "ERROR " : "INFO ") + std::string(message);
    write_stderr_line("[WYK] " + line);
    append_log_line(log, line);
}

void rotate_startup_log(const std::filesystem::path& app_data_dir) {
    std::error_code ec;
    auto log = app_data_dir / "backend-startup.log";
    // A failed copy is ignored, as on a first launch with no log yet; the log is still created or
    // emptied below.
    std::filesystem::copy_file(log, app_data_dir / "backend-startup.prev.log",
                               std::filesystem::copy_options::overwrite_existing, ec);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void backend_output_forwarder(int fd, std::string label, std::filesystem::path log, uintmax_t cap) {
    const std::string prefix = "[Backend " + label + "] ";
    bool capped = false;
    auto emit = [&](std::string_view line) {
        std::string text = prefix + std::string(line);
        write_stderr_line(text);
        // Tested before the append, so the file can pass the cap by a line. `capped` belongs to
        // one forwarder, so each stream writes the notice at most once.
        if (file_size_or_zero(log) < cap) {
            append_log_line(log, text);
        } else if (!capped) {
            capped = true;
            append_log_line(log, prefix + "*** backend-startup.log reached " + std::to_string(cap) +
                                     " bytes — further output goes to standard error only ***");
        }
    };
    auto deliver = [&](std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that is not valid UTF-8 is dropped whole. A single bad byte in the file would
        // make the diagnostics export report a read error instead of the log.
        if (valid_utf8(line)) emit(line);
    };

    // Holds the unfinished line between reads: "ab\ncd" followed by "e\n" delivers "ab" and then
    // "cde".
    std::string pending;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of stream, or a read error that would only repeat
        pending.append(buf, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            deliver(line);
        }
        pending.erase(0, start);
    }
    // The last line may lack a line break when the stream ends, and would otherwise be lost.
    if (!pending.empty()) deliver(pending);
    ::close(fd);
    std::string closing = prefix + "*** pipe closed — backend process has exited ***";
    write_stderr_line(closing);
    append_log_line(log, closing);
}

}  // namespace wyk
