/*
 * Starts child programs, signals them and reaps them, with a few helpers for looking at processes
 * by PID or pidfd. spawn_child hands its options to the Launcher thread, where spawn_now forks,
 * executes the program and learns through a status pipe whether that worked. A successful start
 * yields a ChildProcess, which owns the PID, the pidfd and the untaken pipe ends. Its signalling
 * and reaping share one mutex and the `reaped_` flag, so no signal is sent to the PID after it has
 * been given up.
 */
#include "process_child.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace wyk::platform {
namespace {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // -1 marks "no descriptor", so closing the same variable again does nothing.
    fd = -1;
}

// Moves a descriptor above the standard three so dup2 in the child never clobbers it.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // The copy must be close-on-exec like the original. Without the move, a pipe end that already
    // was descriptor 1 would make dup2 a no-op, keep its close-on-exec flag and vanish at exec.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

SpawnResult spawn_now(const SpawnOptions& o) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls run.
    std::string prog = o.program.string();
    std::vector<std::string> argv_s;
    argv_s.push_back(prog);
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_s, so that vector must not change from here until execve; the
    // same holds for env_s.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = o.env;
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string workdir = o.workdir ? o.workdir->string() : std::string();

    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    // `errno` is passed by value, so the closes below cannot alter the error being reported.
    auto fail = [&](int e) {
        for (int* p : {out, err, status}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return SpawnResult{nullptr, os_error_text(e)};
    };
    if (o.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return fail(errno);
    if (o.pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) return fail(errno);
    // Carries the child's errno back. Its write end is close-on-exec, so a successful execve
    // closes it and the parent reads end of file instead of an error.
    if (::pipe2(status, O_CLOEXEC) != 0) return fail(errno);
    for (int* p : {out, err, status}) {
        p[0] = above_stdio(p[0]);
        p[1] = above_stdio(p[1]);
    }

    // Taken before the fork for the child to compare with. Testing for parent 1 would not do,
    // since an orphan can be adopted by a subreaper with another PID.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return fail(errno);
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals and the signal mask survive execve, so both are reset for the new
        // program.
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
        }
        // dup2 clears close-on-exec on the copy. A stream that is not piped stays the one
        // inherited from this process.
        if (out[1] >= 0) ::dup2(out[1], STDOUT_FILENO);
        if (err[1] >= 0) ::dup2(err[1], STDERR_FILENO);
        int e = 0;
        if (!workdir.empty() && ::chdir(workdir.c_str()) != 0) {
            e = errno;
        } else {
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(argv[0], argv.data(), envp.data());
            // Reached only when execve failed, as it does not return on success.
            e = errno;
        }
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from this side, so the group exists before we return
    close_fd(out[1]);
    close_fd(err[1]);
    // The parent's own write end must go first, or the read below would never see end of file.
    close_fd(status[1]);
    int child_err = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &child_err, sizeof child_err);
    } while (n < 0 && errno == EINTR);
    close_fd(status[0]);
    // A full int means the program never ran; the child is reaped here because no ChildProcess
    // will exist to do it.
    if (n == static_cast<ssize_t>(sizeof child_err)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        close_fd(out[0]);
        close_fd(err[0]);
        return SpawnResult{nullptr, os_error_text(child_err)};
    }
    // The child is still unreaped, so the PID cannot have passed to another process when the pidfd
    // is opened.
    auto child = std::make_shared<ChildProcess>(pid, open_pidfd(pid));
    child->set_pipes(out[0], err[0]);
    return SpawnResult{child, {}};
}

// One thread that lives as long as the process and does every fork.
class Launcher {
public:
    static Launcher& get() {
        static Launcher* l = new Launcher();  // never destroyed: the thread outlives static teardown
        return *l;
    }
    SpawnResult run(const SpawnOptions& o) {
        // Capturing by reference works because this call blocks on the future until spawn_now is
        // done with the options.
        std::packaged_task<SpawnResult()> task([&o] { return spawn_now(o); });
        auto fut = task.get_future();
        {
            std::lock_guard l(mu_);
            queue_.push_back(std::move(task));
        }
        cv_.notify_one();
        return fut.get();
    }

private:
    Launcher() {
        // Started in the constructor body, after the mutex, condition variable and queue have been
        // initialised.
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        for (;;) {
            std::packaged_task<SpawnResult()> task;
            {
                std::unique_lock l(mu_);
                cv_.wait(l, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so callers can queue meanwhile. An exception is stored in the
            // future and rethrown in run, leaving this thread alive.
            task();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<SpawnResult()>> queue_;
};

}  // namespace

ChildProcess::ChildProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

ChildProcess::~ChildProcess() {
    // Comes before the closes because it uses the pidfd. For an unreaped child it may block for
    // the default limit.
    kill_and_reap();
    close_fd(pidfd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

int ChildProcess::take_stdout() {
    std::lock_guard l(mu_);
    int fd = out_fd_;
    // Clearing the field passes ownership on: a second call returns -1 and the destructor leaves
    // the descriptor alone.
    out_fd_ = -1;
    return fd;
}
int ChildProcess::take_stderr() {
    std::lock_guard l(mu_);
    int fd = err_fd_;
    err_fd_ = -1;
    return fd;
}

bool ChildProcess::reaped() {
    std::lock_guard l(mu_);
    return reaped_;
}

std::optional<int> ChildProcess::exit_code() {
    std::lock_guard l(mu_);
    if (reaped_) return std::nullopt;
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, so repeated calls give the same answer and the PID stays
    // reserved.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
    // With WNOHANG, a zero PID means the child has not ended yet.
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return info.si_status;
    // For example, a child killed by SIGKILL (9) reports 137.
    return 128 + info.si_status;
}

bool ChildProcess::signal_group(int sig) {
    std::lock_guard l(mu_);
    if (reaped_) return false;
    // The unreaped leader keeps the group id ours.
    bool ok = ::kill(-pid_, sig) == 0;
    // Success of either call counts, so reaching just the leader still returns true.
    if (pidfd_ >= 0) ok = (pidfd_signal(pidfd_, sig) == 0) || ok;
    return ok;
}

// The caller must hold `mu_`. The first check comes before the deadline test, so a zero limit
// still reaps a child that has already ended.
bool ChildProcess::try_reap_locked(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as reaped.
        if (r == pid_ || (r < 0 && errno == ECHILD)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // A pidfd wakes the poll as soon as the child ends; without one, the loop checks again
        // every 20 ms or less.
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left.count(), 20)));
        }
    }
}

void ChildProcess::kill_and_reap(std::chrono::milliseconds limit) {
    std::lock_guard l(mu_);
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    if (pidfd_ >= 0) pidfd_signal(pidfd_, SIGKILL);
    if (!try_reap_locked(limit)) {
        // Stuck in the kernel: a helper reaps it whenever it goes; nobody signals this PID again.
        pid_t pid = pid_;
        // Captures a copy of the PID, not `this`, because the object may be destroyed before the
        // helper finishes.
        std::thread([pid] {
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    // Set even when the helper took over, so that later calls stop using the PID.
    reaped_ = true;
}

SpawnResult spawn_child(const SpawnOptions& options) {
    // The child changes to its working directory before execve, so a relative path would be
    // resolved from there.
    if (!options.program.is_absolute()) return SpawnResult{nullptr, "program path is not absolute"};
    return Launcher::get().run(options);
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

int open_pidfd(pid_t pid) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

int pidfd_signal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool pidfd_wait_exit(int pidfd, std::chrono::milliseconds limit) {
    // A pidfd turns readable when its process ends, even if nobody has reaped it yet.
    pollfd p{pidfd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

std::optional<pid_t> parse_stat_pgid(const std::string& stat_text) {
    // "pid (comm) state ppid pgrp ..." where comm may itself hold spaces and parentheses.
    auto close = stat_text.rfind(')');
    // Searching from the end handles odd names: "42 (a) b) S 1 42" leaves " S 1 42", giving group
    // 42.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream in(stat_text.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    if (!(in >> state >> ppid >> pgrp)) return std::nullopt;
    return static_cast<pid_t>(pgrp);
}

// The two lookups fail independently, so one field may be set without the other; `pid` is filled
// in even if no such process exists.
ProcessInfo process_info(pid_t pid) {
    ProcessInfo info;
    info.pid = pid;
    std::string base = "/proc/" + std::to_string(pid);
    char buf[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) info.exe = std::string(buf, static_cast<size_t>(n));
    std::ifstream stat(base + "/stat");
    if (stat) {
        std::stringstream ss;
        ss << stat.rdbuf();
        info.pgid = parse_stat_pgid(ss.str());
    }
    return info;
}

}  // namespace wyk::platform
