#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/http_types.h"

namespace wyk::backend {

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens without blocking (a FIFO with no writer would wait in open) and checks the type on the open file,
// so a swap between a check and the open cannot slip another kind of file in.
std::optional<std::string> read_limited(const std::filesystem::path& file, size_t max_bytes, bool whole,
                                        FileFault* fault) {
    auto fail = [fault](FileFault f) -> std::optional<std::string> {
        if (fault) *fault = f;
        return std::nullopt;
    };
    Fd f;
    f.fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (f.fd < 0) return fail(errno == ELOOP ? FileFault::NotRegular : FileFault::Missing);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(FileFault::NotRegular);
    if (whole && static_cast<uint64_t>(st.st_size) > max_bytes) return fail(FileFault::TooLarge);
    std::string out;
    out.resize(std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes));
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    if (fault) *fault = FileFault::None;
    return out;
}
}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& file, size_t max_bytes, FileFault* fault) {
    return read_limited(file, max_bytes, true, fault);
}

std::optional<std::string> read_regular_prefix(const std::filesystem::path& file, size_t max_bytes) {
    return read_limited(file, max_bytes, false, nullptr);
}

std::string read_requested_file(const std::filesystem::path& file, size_t max_bytes, const std::string& too_large) {
    FileFault fault = FileFault::None;
    auto data = read_limited(file, max_bytes, true, &fault);
    if (data) return std::move(*data);
    if (fault == FileFault::TooLarge) throw HttpError(413, too_large);
    throw HttpError(400, "Not a file");
}

}  // namespace wyk::backend
