#pragma once
// The one way the stand-in runs programs: directly, from an argument list, never through a shell.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wyk::backend {

struct ProcessResult {
    int exit_code = -1;  // -1: could not start, killed or timed out
    std::string out;
    bool cut = false;  // stdout passed `max_output`: `out` holds its first `max_output` bytes, the child was killed
};

// Runs argv[0] (looked up in PATH) with the arguments; stdout is captured, stderr dropped. The child gets the
// ordinary variables of this environment (core/child_env.h), with LC_ALL=C and git's prompts and optional
// locks switched off.
// With `with_stderr`, stderr goes into `out` too (for a program whose messages are its result).
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms = 10000, bool with_stderr = false,
                          size_t max_output = 64u << 20);

// Ends process `pid`'s group and every process below it, those that left the group or started a session of
// their own included (and whatever else runs in such a session), and every process whose environment holds
// `marker` (NAME=value; none when empty). A process found earlier is signalled only while it is still the one
// found. SIGTERM first; `exited` is polled for up to 2 s before SIGKILL. Does not reap `pid`.
void end_process_tree(pid_t pid, const std::string& marker, const std::function<bool()>& exited);

// A command in a process group of its own, in a given folder, its standard output and error together kept up to
// a bound by a thread of its own (the rest is read and dropped, so the program never blocks on a full pipe).
// Every process it starts carries a marker in its environment; ending it (or dropping the object) ends them all.
class GroupProcess {
public:
    // Starts argv (looked up in PATH; the ordinary variables of this environment), input from /dev/null. Nothing,
    // with `error` set, when it cannot start.
    static std::unique_ptr<GroupProcess> start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                               size_t max_output, std::string& error);
    ~GroupProcess();
    GroupProcess(const GroupProcess&) = delete;
    GroupProcess& operator=(const GroupProcess&) = delete;

    // Waits until the program exited and its output was read (true), the limit passed or `stop` answered true.
    bool wait(std::chrono::milliseconds limit, const std::function<bool()>& stop = {});
    bool exited();
    // The exit status (128 + the signal for a killed program), once exited.
    std::optional<int> exit_code();
    // Everything kept so far, and the part that came since the last call to take_new.
    std::string output();
    std::string take_new();
    bool output_cut();
    // Ends the whole group and what it started; waits for the program.
    void end();
    pid_t pid() const { return pid_; }

private:
    GroupProcess() = default;
    pid_t pid_ = -1;
    std::string marker_;
    size_t max_output_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    size_t taken_ = 0;
    bool cut_ = false;
    bool eof_ = false;
    std::optional<int> status_;
    bool ended_ = false;
    std::atomic<bool> stop_reading_{false};
    std::thread reader_, waiter_;
};

// Whether an executable of that name is in one of the PATH folders.
bool program_on_path(const std::string& program);

}  // namespace wyk::backend
