/*
 * Runs child programs in two ways: run_process blocks until a command's output ends, while
 * GroupProcess keeps a command going in its own process group, with one thread draining the output
 * and another waiting for the exit. Both threads store their results under mutex_ and wake cv_, on
 * which wait() sleeps. end() stops the process tree first, then joins the waiter, then lets the
 * reader finish. Pids collected from /proc are kept with their start times, so that a number
 * reused by the kernel is not taken for the old process.
 */
#include "services/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/child_env.h"
#include "core/process_signal.h"

namespace wyk::backend {

// exit_code is filled only when the program exits by itself in time and within max_output; a
// failed start, a time-out, cut output or death by a signal leaves it at its default.
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms, bool with_stderr, size_t max_output) {
    ProcessResult result;
    int fds[2];
    // Close-on-exec keeps the pipe out of programs started from other threads, which would
    // otherwise hold the write end open and delay end of file. The dup2 copies in the child do not
    // carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (with_stderr)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> env_strings;
    for (auto& entry : child_environment()) {
        // An inherited LC_ALL is dropped first, because with two entries of one name it would
        // depend on the program which one counts.
        if (entry.rfind("LC_ALL=", 0) == 0) continue;
        env_strings.push_back(std::move(entry));
    }
    env_strings.push_back("LC_ALL=C");
    // Git then skips optional locks and fails instead of asking for credentials on a terminal.
    env_strings.push_back("GIT_OPTIONAL_LOCKS=0");
    env_strings.push_back("GIT_TERMINAL_PROMPT=0");
    std::vector<char*> envp = environment_pointers(env_strings);
    std::vector<char*> args;
    // The argument pointers refer into this copy, so it has to outlive the spawn call.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this end stays open here, read would never report end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    char buf[8192];
    for (;;) {
        // The time left is worked out afresh each round, so a slow trickle of output cannot
        // stretch the limit: with 1000 ms allowed and data after 300, the next poll waits at most
        // 700.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.out.append(buf, static_cast<size_t>(got));
        // Output of exactly max_output bytes passes whole; one byte more is trimmed off and marks
        // the result as cut. Setting timed_out here makes the code below kill the program and
        // leave out the exit code.
        if (result.out.size() > max_output) {
            result.out.resize(max_output);
            result.cut = true;
            timed_out = true;
            break;
        }
    }
    close(fds[0]);
    // The child has not been reaped yet, so its pid still belongs to it.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

namespace {

// Every process below `root`, from the kernel's lists of children, with when each started.
std::map<pid_t, std::uint64_t> descendants(pid_t root) {
    std::map<pid_t, std::uint64_t> out;
    std::vector<pid_t> todo{root};
    // The size limit stops the walk on a huge or fast-growing tree; it is tested between
    // processes, so the result may end slightly above it.
    while (!todo.empty() && out.size() < 4096) {
        pid_t p = todo.back();
        todo.pop_back();
        std::error_code ec;
        std::filesystem::path tasks = "/proc/" + std::to_string(p) + "/task";
        // The kernel lists children per thread, so the file of each thread has to be read.
        for (std::filesystem::directory_iterator t(tasks, ec), end; !ec && t != end; t.increment(ec)) {
            std::ifstream in(t->path() / "children");
            long child;
            while (in >> child) {
                auto id = static_cast<pid_t>(child);
                auto start = process_start(id);
                // A pid already in the map is not walked again, and one that has gone has no start
                // time and is skipped.
                if (start && out.emplace(id, *start).second) todo.push_back(id);
            }
        }
    }
    return out;
}

// The processes of /proc for which `keep` answers true, with when each started.
std::map<pid_t, std::uint64_t> processes_where(const std::function<bool(pid_t, const std::filesystem::path&)>& keep) {
    std::map<pid_t, std::uint64_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator e("/proc", ec), end; !ec && e != end; e.increment(ec)) {
        const std::string name = e->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t p = static_cast<pid_t>(std::stol(name));
        // Taken before the test: should the pid change hands in between, the recorded time does
        // not fit the new process.
        auto start = process_start(p);
        if (start && keep(p, e->path())) out.emplace(p, *start);
    }
    return out;
}

std::map<pid_t, std::uint64_t> in_session(pid_t sid) {
    return processes_where([sid](pid_t p, const std::filesystem::path&) { return getsid(p) == sid; });
}

std::map<pid_t, std::uint64_t> carrying(const std::string& entry) {
    const std::string nul(1, '\0');
    const std::string wanted = nul + entry + nul;
    return processes_where([&](pid_t, const std::filesystem::path& dir) {
        // Entries in environ end with a NUL, and the one put in front lets the first entry match
        // too. Matching with both NULs compares whole entries, so a marker ending in -1 does not
        // match one ending in -12.
        return (nul + read_proc_file(dir / "environ")).find(wanted) != std::string::npos;
    });
}

}  // namespace

// Asks with SIGTERM, gives `exited` up to 100 rounds of 20 ms, about two seconds, and then sends
// SIGKILL in widening circles: group, descendants, their sessions, carriers of the marker. The pid
// must lead its own process group, since -pid addresses the group of that number.
void end_process_tree(pid_t pid, const std::string& marker, const std::function<bool()>& exited) {
    // With 0 the group kills would hit this program's own group.
    if (pid <= 0) return;
    // Collected before the first signal, because children of a parent that dies are handed to
    // another process and can no longer be reached from pid.
    auto below = descendants(pid);
    ::kill(-pid, SIGTERM);
    for (auto [p, start] : below) signal_same_process(p, start, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        // merge adds processes started during the wait and keeps the entries already known, with
        // their first start times.
        below.merge(descendants(pid));
        if (exited()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A descendant that called setsid has left the group, and its session may hold processes whose
    // link to the tree is gone.
    std::set<pid_t> sessions;
    pid_t own = getsid(0);
    for (auto [p, start] : below) {
        if (process_start(p) != start) continue;
        // Leaving out the own session is essential: killing its members would take this program
        // down too.
        if (pid_t s = getsid(p); s > 0 && s != own) sessions.insert(s);
    }
    ::kill(-pid, SIGKILL);
    for (auto [p, start] : below) signal_same_process(p, start, SIGKILL);
    // a session that still has members keeps its id, so its members are the ones that were below
    for (pid_t s : sessions)
        for (auto [p, start] : in_session(s)) signal_same_process(p, start, SIGKILL);
    if (!marker.empty())
        for (auto [p, start] : carrying(marker)) signal_same_process(p, start, SIGKILL);
}

// On success both threads are running and use the object through a plain pointer; that holds
// because the destructor calls end(), which joins them.
std::unique_ptr<GroupProcess> GroupProcess::start(const std::vector<std::string>& argv,
                                                  const std::filesystem::path& cwd, size_t max_output,
                                                  std::string& error) {
    if (argv.empty()) {
        error = "No command";
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("Cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<GroupProcess> self(new GroupProcess());
    self->max_output_ = max_output;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a new group numbered like its pid, which end_process_tree
    // relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    static std::atomic<unsigned> runs{0};
    // Our pid plus a counter makes the marker differ for each run, such as 4321-7 for the seventh
    // start. Descendants inherit it with the environment, so they can be found after leaving the
    // group.
    self->marker_ = "WYK_COMMAND_RUN=" + std::to_string(getpid()) + "-" + std::to_string(++runs);
    std::vector<std::string> vars = child_environment();
    vars.push_back(self->marker_);
    std::vector<char*> envp = environment_pointers(vars), args;
    std::vector<std::string> copy = argv;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
    int rc = posix_spawnp(&self->pid_, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        error = "Cannot start " + argv[0] + ": " + std::strerror(rc);
        return nullptr;
    }
    GroupProcess* p = self.get();
    int from = fds[0];
    p->reader_ = std::thread([p, from] {
        char buf[16384];
        for (;;) {
            // a process that escaped the group and its marker may keep the pipe open: once ended, stop reading
            // when nothing more comes
            pollfd pf{from, POLLIN, 0};
            int ready = poll(&pf, 1, 100);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                if (p->stop_reading_) break;
                continue;
            }
            ssize_t n = read(from, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(p->mutex_);
            // With a limit of 1000 and 990 bytes kept, a chunk of 50 adds 10 and sets cut_.
            // Reading goes on past the limit, so the program does not block on a full pipe.
            size_t room = p->out_.size() < p->max_output_ ? p->max_output_ - p->out_.size() : 0;
            p->out_.append(buf, std::min(room, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) > room) p->cut_ = true;
            p->cv_.notify_all();
        }
        close(from);
        std::lock_guard lock(p->mutex_);
        p->eof_ = true;
        p->cv_.notify_all();
    });
    p->waiter_ = std::thread([p] {
        int status = 0;
        while (waitpid(p->pid_, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(p->mutex_);
        // Death by a signal is reported the way shells do: SIGKILL, number 9, gives 137.
        p->status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        p->cv_.notify_all();
    });
    return self;
}

// True means the program has exited; false means the limit passed or `stop` answered true, and the
// program is left running until end().
bool GroupProcess::wait(std::chrono::milliseconds limit, const std::function<bool()>& stop) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        // a program that exited while something it started still holds the output open is done all the same
        if (status_ && eof_) return true;
        // The exit may be noticed before the last output is read, so the reader gets 100 ms more
        // to reach end of file.
        if (status_ && cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return eof_; })) return true;
        if (status_) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // `stop` runs without the lock, so it may call methods such as output() without a deadlock
        // and does not hold up the two threads.
        lock.unlock();
        bool stopped = stop && stop();
        lock.lock();
        if (stopped) return false;
        // Sleeping at most 50 ms at a time keeps `stop` asked regularly even when nothing happens.
        cv_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
}

bool GroupProcess::exited() {
    std::lock_guard lock(mutex_);
    return status_.has_value();
}

std::optional<int> GroupProcess::exit_code() {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string GroupProcess::output() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string GroupProcess::take_new() {
    std::lock_guard lock(mutex_);
    // taken_ is a position in out_, which only grows: after "abc" was taken and "de" arrived, this
    // returns "de". output() still returns the whole text.
    std::string fresh = out_.substr(std::min(taken_, out_.size()));
    taken_ = out_.size();
    return fresh;
}

bool GroupProcess::output_cut() {
    std::lock_guard lock(mutex_);
    return cut_;
}

// Only the first call does the work; later ones, such as the destructor's after an explicit end(),
// return at once. The lock is released before the tree is ended, because exited() and the waiter
// thread need it.
void GroupProcess::end() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
    }
    end_process_tree(pid_, marker_, [this] { return exited(); });
    // Joined before stop_reading_ is set, so the reader does not give up on a quiet pipe while the
    // program is still being reaped.
    if (waiter_.joinable()) waiter_.join();
    stop_reading_ = true;
    // what the group started is gone, so the pipe's last writer closed it
    if (reader_.joinable()) reader_.join();
}

GroupProcess::~GroupProcess() { end(); }

bool program_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all = path;
    size_t start = 0;
    // For "/bin:/usr/bin", 13 characters long, the entries start at 0 and 5; start then becomes 14
    // and the loop ends.
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace wyk::backend
