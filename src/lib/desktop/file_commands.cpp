/*
 * Carries out the pages' file commands and passes screen captures through. A given path is first
 * resolved to an absolute one without links, and the checks and the action then use that resolved
 * path, while error texts name the path as given. The openers and the capture function are
 * replaceable globals, each behind its own mutex; they are copied under the lock and called after
 * it is released.
 */
#include "file_commands.h"

#include "platform/open_path.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace wyk {
namespace {

// Lower case and without the dot, the form extension_of returns.
constexpr std::array<const char*, 12> kAllowed = {"png",  "jpg",  "jpeg", "gif", "webp", "bmp",
                                                  "heic", "heif", "mp3",  "wav", "m4a",  "ogg"};
// Searched for anywhere in the resolved path, not just at its start: "/home/a/.ssh/x.png" matches
// "/.ssh/", and "/home/a/etc/x.png" matches "/etc/".
constexpr std::array<const char*, 7> kBlocked = {"/etc/",  "/private/etc/",       "/var/root/",      "/System/",
                                                 "/.ssh/", "/Library/Keychains/", "/private/var/db/"};

std::mutex opener_mu;
FileOpener opener;

// Each empty function gets its default separately, so a caller may replace just one of the two.
FileOpener current_opener() {
    std::lock_guard l(opener_mu);
    FileOpener o = opener;
    if (!o.open) o.open = platform::open_with_default_app;
    if (!o.reveal) o.reveal = platform::show_in_file_manager;
    return o;
}

// The part of the last component after its last "."; none without one or when it is the first character.
std::optional<std::string> extension_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // "Photo.JPG" gives "jpg" and ".png" gives none; "a." gives an empty extension, which the
    // allowed list then refuses.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::optional<std::string> check_extension(std::string_view path) {
    auto ext = extension_of(path);
    if (!ext) return std::string("read_file_base64: file has no extension");
    for (const char* a : kAllowed)
        if (*ext == a) return std::nullopt;
    return "read_file_base64: extension '" + *ext + "' is not allowed";
}

std::optional<std::string> resolve(const std::string& given, std::string& error) {
    // Settings may hold a "~/"-relative workspace folder.
    std::string path = given;
    // Only the caller's own home is expanded: "~/x" becomes HOME followed by "/x", while "~bob/x"
    // stays as it is. An unset or empty HOME falls back to GLib's answer.
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        path = std::string(home && *home ? home : g_get_home_dir()) + path.substr(1);
    }
    char buf[PATH_MAX];
    // realpath needs the file to exist, so a missing path fails here; it also follows links and
    // removes "..", which the later checks on the path rely on.
    if (!realpath(path.c_str(), buf)) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return std::string(buf);
}

}  // namespace

std::string base64_encode(std::string_view in) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(in.data()), in.size());
    std::string out(encoded);
    g_free(encoded);
    return out;
}

CmdResult read_file_base64(const std::string& path) {
    // Refuses by name before the disk is touched.
    if (auto e = check_extension(path)) return CmdResult::err(*e);
    std::string error;
    auto real = resolve(path, error);
    if (!real) return CmdResult::err("Failed to read " + path + ": " + error);
    for (const char* b : kBlocked)
        if (real->find(b) != std::string::npos) return CmdResult::err("read_file_base64: path in blocked location");
    // A link named like a picture must lead to one.
    if (auto e = check_extension(*real)) return CmdResult::err(*e);

    // The resolved file is the one read; O_NOFOLLOW refuses a link swapped in since.
    const int fd = open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return CmdResult::err("Failed to read " + path + ": " + std::strerror(errno));
    struct stat st {};
    // O_NONBLOCK above keeps the open from waiting on a FIFO without a writer; this check then
    // turns away everything but regular files. It asks the open descriptor, so it describes the
    // very file that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CmdResult::err("Failed to read " + path + ": not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kReadFileMaxBytes) {
        close(fd);
        return CmdResult::err("Failed to read " + path + ": file is larger than 64 MiB");
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the reason is kept first.
            const int e = errno;
            close(fd);
            return CmdResult::err("Failed to read " + path + ": " + std::strerror(e));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        // The file can grow after fstat, so the limit is applied again to what was really read.
        if (bytes.size() > kReadFileMaxBytes) {
            close(fd);
            return CmdResult::err("Failed to read " + path + ": file is larger than 64 MiB");
        }
    }
    close(fd);
    return CmdResult::ok(base64_encode(bytes));
}

CmdResult open_path(const std::string& path) {
    std::string error;
    auto real = resolve(path, error);
    if (!real) return CmdResult::err("open_path: path does not exist: " + path);
    // The refusal is judged on the resolved path, the same one that is opened, so a link cannot
    // hide its target's kind.
    if (auto why = platform::refuse_to_open_reason(*real))
        return CmdResult::err("open_path: refusing to open " + path + ": " + *why);
    if (auto e = current_opener().open(*real)) return CmdResult::err("cmd start spawn failed: " + *e);
    return CmdResult::ok();
}

CmdResult reveal_path_in_finder(const std::string& path) {
    std::string error;
    auto real = resolve(path, error);
    if (!real) return CmdResult::err("reveal_path_in_finder: path does not exist: " + path);
    if (auto e = current_opener().reveal(*real)) return CmdResult::err("explorer /select spawn failed: " + *e);
    return CmdResult::ok();
}

CmdResult generate_file_thumbnail(const std::string&, uint32_t) {
    return CmdResult::err("thumbnails only supported on macOS");
}

namespace {
std::mutex capture_mu;
std::function<CmdResult()> screen_capture;
}  // namespace

CmdResult capture_screen() {
    std::function<CmdResult()> capture;
    {
        std::lock_guard l(capture_mu);
        capture = screen_capture;
    }
    // Runs without the lock, so a slow capture does not hold up set_screen_capture. An empty
    // function gives the error.
    return capture ? capture() : CmdResult::err("screen capture needs an X11 display");
}

void set_screen_capture(std::function<CmdResult()> capture) {
    std::lock_guard l(capture_mu);
    screen_capture = std::move(capture);
}

// Passing an empty FileOpener brings back the platform defaults.
void set_file_opener(FileOpener o) {
    std::lock_guard l(opener_mu);
    opener = std::move(o);
}

}  // namespace wyk
