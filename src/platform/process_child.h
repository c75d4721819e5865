#pragma once
// Child processes bound to this process: each child leads its own process group, gets SIGKILL when
// this process dies (PR_SET_PDEATHSIG), and stays unreaped until we reap it, so its PID and group id
// cannot be reused while we still act on them.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wyk::platform {

struct SpawnOptions {
    std::filesystem::path program;  // absolute path; no PATH search
    std::vector<std::string> args;  // without argv[0]
    std::optional<std::filesystem::path> workdir;
    std::vector<std::string> env;  // "KEY=VALUE", the whole environment
    bool pipe_stdout = false;
    bool pipe_stderr = false;
};

class ChildProcess {
public:
    ChildProcess(pid_t pid, int pidfd);
    // Dropping the last handle of an unreaped child ends its group and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The child's process group (the child leads it).
    pid_t pgid() const { return pid_; }
    // Read ends of the output pipes; ownership passes to whoever takes them (-1 when not piped).
    int take_stdout();
    int take_stderr();

    // Exit status without reaping: nullopt while running (or once reaped). A child ended by a
    // signal reports 128 + the signal number.
    std::optional<int> exit_code();
    bool running() { return !reaped() && !exit_code(); }
    // Signals the whole group; false once reaped.
    bool signal_group(int sig);
    // Kills the group and reaps the child, waiting at most `limit`; a child that outlives the limit
    // is reaped by a background thread. Idempotent.
    void kill_and_reap(std::chrono::milliseconds limit = std::chrono::seconds(3));
    bool reaped();

    void set_pipes(int out, int err) {
        out_fd_ = out;
        err_fd_ = err;
    }

private:
    bool try_reap_locked(std::chrono::milliseconds limit);

    std::mutex mu_;
    pid_t pid_;
    int pidfd_;
    bool reaped_ = false;
    int out_fd_ = -1;
    int err_fd_ = -1;
};

struct SpawnResult {
    std::shared_ptr<ChildProcess> child;  // null on failure
    std::string error;                    // the system's error text on failure
};

// Starts a child. Forks happen on one long-lived launcher thread, since the parent-death signal is
// tied to the thread that forked, not to the process.
SpawnResult spawn_child(const SpawnOptions& options);

// The current environment as "KEY=VALUE" entries.
std::vector<std::string> current_environment();

// pidfd for a process we do not parent (-1 when it cannot be opened).
int open_pidfd(pid_t pid);
int pidfd_signal(int pidfd, int sig);
// Waits until the process behind a pidfd ends, at most `limit`; true when it ended.
bool pidfd_wait_exit(int pidfd, std::chrono::milliseconds limit);

// What /proc says about a process (nullopt fields when unreadable).
struct ProcessInfo {
    pid_t pid = 0;
    std::optional<pid_t> pgid;
    std::optional<std::string> exe;  // readlink of /proc/PID/exe, may end with " (deleted)"
};
ProcessInfo process_info(pid_t pid);
// Parses the process group id out of the text of /proc/PID/stat.
std::optional<pid_t> parse_stat_pgid(const std::string& stat_text);

}  // namespace wyk::platform
