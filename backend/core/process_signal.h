#pragma once
// Signalling a process found earlier only if it is still the same one: a process id that was freed can
// name another process later, which must never be signalled in its place.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace wyk::backend {

// The text of a file under /proc, or "" once the process is gone (reads then fail with ESRCH, which the
// standard streams turn into an exception).
std::string read_proc_file(const std::string& path);

// When process `pid` started (clock ticks since boot, from /proc), or nothing if it does not exist.
std::optional<std::uint64_t> process_start(pid_t pid);

// Sends `sig` to `pid` if it is still the process that started at `start`; true if it was sent.
bool signal_same_process(pid_t pid, std::uint64_t start, int sig);

}  // namespace wyk::backend
