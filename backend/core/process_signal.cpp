#include "core/process_signal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>

namespace wyk::backend {

std::string read_proc_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.clear();
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::uint64_t> process_start(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    // the name in parentheses may hold spaces: the fields are counted after its closing one
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // fields 3 to 21 precede the start time (field 22)
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field)) return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> start)) return std::nullopt;
    return start;
}

bool signal_same_process(pid_t pid, std::uint64_t start, int sig) {
    // A process descriptor holds on to the process it was opened for, so checking through it and then
    // signalling through it cannot reach a process that took the id in between.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0) {
        if (errno != ENOSYS) return false;
        return process_start(pid) == start && ::kill(pid, sig) == 0;
    }
    bool sent = process_start(pid) == start && ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), sig, nullptr, 0) == 0;
    ::close(static_cast<int>(fd));
    return sent;
}

}  // namespace wyk::backend
