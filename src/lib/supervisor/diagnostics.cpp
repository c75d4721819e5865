/*
 * Reads and appends the health files in a folder the caller names, and gathers them into one text
 * file for export. For an export, each source is read whole, stripped of the secret, cut to its
 * tail and framed under a heading; only then is the result written to the desktop folder. A source
 * that is absent or unreadable becomes a note in its section, so one bad file does not stop the
 * export. Nothing is kept between calls, and failures come back as a CmdResult with the step named
 * in the text.
 */
#include "diagnostics.h"

#include "lib/log.h"
#include "startup_log.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace wyk {
namespace {

// Writes all of `text`; answers 0 or the errno of the failed write.
int write_all(int fd, const std::string& text) {
    // write() may accept only part of the buffer, so `done` marks where the next call resumes. An
    // interrupted call is repeated from the same place.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

const char* kInvalidUtf8 = "stream did not contain valid UTF-8";

// After read_utf8 just one of the three is set: `missing`, `content` or `error`. An empty file
// counts as read, with `content` holding an empty string.
struct ReadOutcome {
    bool missing = false;
    std::optional<std::string> content;  // valid UTF-8 text
    std::string error;
};

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

ReadOutcome read_utf8(const fs::path& p) {
    ReadOutcome r;
    // O_CLOEXEC keeps the descriptor out of a backend process that another thread may be starting
    // at this moment.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Absence is kept apart from other failures because callers treat it as a normal answer,
        // not an error.
        if (errno == ENOENT)
            r.missing = true;
        else
            r.error = os_error(errno);
        return r;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = os_error(errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The check waits for the whole text, since a multi-byte character may be split between two
    // reads.
    if (!valid_utf8(text)) {
        r.error = kInvalidUtf8;
        return r;
    }
    r.content = std::move(text);
    return r;
}

bool ends_with_newline(const std::string& s) { return !s.empty() && s.back() == '\n'; }

}  // namespace

CmdResult read_startup_error_in(const fs::path& app_data_dir) {
    auto r = read_utf8(app_data_dir / "startup_error.txt");
    // No file means no startup error was recorded, so the answer is a null success. An existing
    // but empty file gives an empty string instead.
    if (r.missing) return CmdResult::ok(nullptr);
    if (!r.content) return CmdResult::err("read startup_error.txt: " + r.error);
    return CmdResult::ok(*r.content);
}

CmdResult append_probe_history_in(const fs::path& app_data_dir, const std::string& line) {
    // One record per line: a line break inside would forge or split records.
    auto inner = std::string_view(line);
    // One final "\n" is accepted and ignored for the check: "{}\n" passes, while "{}\r\n" and
    // "{}\n\n" are refused because a break remains.
    if (!inner.empty() && inner.back() == '\n') inner.remove_suffix(1);
    if (inner.find_first_of("\r\n") != std::string_view::npos)
        return CmdResult::err("append_probe_history: line must not contain a line break");
    std::error_code ec;
    // A failure here is not examined, because the open below then fails and reports the cause.
    fs::create_directories(app_data_dir, ec);
    auto file = app_data_dir / "probe-history.jsonl";
    struct stat st {};
    // The size is tested before the append, so the file may pass the cap by one record and is
    // emptied on the next call. At exactly 1,000,000 bytes it is still appended to.
    if (::stat(file.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kProbeHistoryCap) {
        if (int t = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); t >= 0) ::close(t);
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return CmdResult::err("open probe-history.jsonl: " + os_error(errno));
    // Record and line break share one buffer, so they normally reach the file in a single
    // appending write.
    std::string text = line;
    if (!ends_with_newline(text)) text += "\n";
    if (int err = write_all(fd, text)) {
        ::close(fd);
        return CmdResult::err("write probe-history.jsonl: " + os_error(err));
    }
    ::close(fd);
    return CmdResult::ok(nullptr);
}

std::string diagnostics_section_body(const std::optional<std::string>& content, const std::string& read_error,
                                     bool missing) {
    if (missing) return "(missing)\n";
    if (!content) return "(read error: " + read_error + ")\n";
    const std::string& s = *content;
    if (s.empty()) return "(empty)\n";
    std::string body;
    if (s.size() <= kDiagnosticsSectionCap) {
        body = s;
    } else {
        // Keeps the end of the file, where the newest lines are. With 262,150 bytes `cut` starts
        // at 6, and moves on by up to three more if that byte lies inside a character.
        size_t cut = s.size() - kDiagnosticsSectionCap;
        // Start at a character boundary: skip continuation bytes.
        while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
        body = "(truncated to last 256 KiB)\n" + s.substr(cut);
    }
    if (!ends_with_newline(s)) body += "\n";
    return body;
}

std::string redact(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    static const std::string mark = "[REDACTED]";
    // The search resumes after the inserted mark. Without that step, a secret such as "RED" would
    // be found inside the mark again and the loop would not end.
    for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += mark.size())
        text.replace(pos, secret.size(), mark);
    return text;
}

std::string build_diagnostics_text(const fs::path& app_data_dir, const std::string& version, int64_t exported_at,
                                   const std::string& secret) {
    static const std::pair<const char*, const char*> sources[] = {
        {"backend-startup.log", "backend-startup.log"},
        {"backend-startup.prev.log", "backend-startup.prev.log"},
        {"watchdog.log", "watchdog.log"},
        {"probe-history.jsonl", "probe-history.jsonl"},
        {"data/logs/faulthandler.log", "data/logs/faulthandler.log"},
    };
    std::string out = "WYK diagnostics export\napp_version=" + version +
                      "\nplatform=linux\nexported_at_unix=" + std::to_string(exported_at) +
                      "\napp_data_dir=" + app_data_dir.string() + "\n\n";
    for (const auto& [label, file] : sources) {
        out += "===== " + std::string(label) + " =====\n";
        auto r = read_utf8(app_data_dir / file);
        // The token is taken out before the tail is cut, so no piece of it survives the cut.
        if (r.content) r.content = redact(std::move(*r.content), secret);
        out += diagnostics_section_body(r.content, r.error, r.missing);
        out += "\n";
    }
    return out;
}

CmdResult export_diagnostics_to(const fs::path& app_data_dir, const fs::path& desktop, const std::string& version,
                                const std::string& secret) {
    std::error_code ec;
    fs::create_directories(desktop, ec);
    // A clock set before 1970 counts as 0. The number also names the file, so two exports within
    // one second write to the same file and the later one replaces the earlier.
    int64_t now = std::max<int64_t>(unix_seconds(), 0);
    std::string text = build_diagnostics_text(app_data_dir, version, now, secret);
    auto file = desktop / ("wyk-diagnostics-" + std::to_string(now) + ".txt");
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return CmdResult::err("write export: " + os_error(errno));
    if (int err = write_all(fd, text)) {
        ::close(fd);
        return CmdResult::err("write export: " + os_error(err));
    }
    // Some file systems report a failed write only at close, so success is not announced before
    // this.
    if (::close(fd) != 0) return CmdResult::err("write export: " + os_error(errno));
    return CmdResult::ok(file.string());
}

}  // namespace wyk
