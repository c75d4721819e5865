/*
 * Runs real shell commands through spawn_child and checks pipes, exit codes, process groups and
 * clean-up, partly by reading /proc. A child that has exited stays unreaped, which keeps its PID
 * from being reused, until kill_and_reap ends its group and collects it. Whatever depends on
 * another process's timing is polled up to a limit.
 */
#include "platform/process_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace wyk::platform;
using namespace std::chrono_literals;

namespace {

SpawnOptions shell(const std::string& script) {
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    o.env = current_environment();
    return o;
}

// Takes over the descriptor and closes it. End of file comes only once every copy of the pipe's
// write end is closed, so this waits for all the writers.
std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Running (not a zombie, not gone).
bool alive(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return false;
    // Zero-filled, so a failed read leaves an empty string, no bracket is found and the process
    // counts as gone.
    char line[512] = {};
    (void)!std::fgets(line, sizeof line, f);
    std::fclose(f);
    // The name in brackets may hold brackets itself, so the last one is used. In "42 (sleep) Z"
    // the state letter is two characters after it.
    const char* close = std::strrchr(line, ')');
    return close && close[1] == ' ' && close[2] != 'Z' && close[2] != 'X';
}

// Polls because a grandchild is not this process's own child and waitpid cannot wait for it.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(ProcessChild, PipesEnvironmentAndWorkdir) {
    auto o = shell("echo \"$WYK_X\"; pwd; echo err >&2");
    o.env = {"WYK_X=hello", "PATH=/usr/bin:/bin"};
    o.workdir = "/tmp";
    o.pipe_stdout = o.pipe_stderr = true;
    auto r = spawn_child(o);
    ASSERT_TRUE(r.child) << r.error;
    // Draining stdout to its end before touching stderr works because the few bytes written to
    // stderr fit in the pipe's buffer.
    EXPECT_EQ(read_all(r.child->take_stdout()), "hello\n/tmp\n");
    EXPECT_EQ(read_all(r.child->take_stderr()), "err\n");
    // The first take handed the descriptor to the caller, so nothing is left to give.
    EXPECT_EQ(r.child->take_stdout(), -1);
}

TEST(ProcessChild, OwnGroupExitCodeWithoutReaping) {
    auto r = spawn_child(shell("exit 3"));
    ASSERT_TRUE(r.child);
    auto info = process_info(r.child->pid());
    // Zombie or running: still ours, in its own group.
    EXPECT_EQ(info.pgid, r.child->pid());
    // Allows up to five seconds; there is no exit code while the child runs.
    for (int i = 0; i < 500 && !r.child->exit_code(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(r.child->exit_code(), 3);
    EXPECT_EQ(r.child->exit_code(), 3);  // asking again does not reap it
    EXPECT_FALSE(r.child->reaped());
    r.child->kill_and_reap();
    EXPECT_TRUE(r.child->reaped());
    // Reaping gives up the exit code as well, so it has to be read before.
    EXPECT_FALSE(r.child->exit_code());
    EXPECT_FALSE(r.child->signal_group(0));  // never acts on the PID after reaping
}

TEST(ProcessChild, KillEndsTheWholeGroup) {
    auto o = shell("sleep 60 & echo $!; wait");
    o.pipe_stdout = true;
    auto r = spawn_child(o);
    ASSERT_TRUE(r.child);
    int out = r.child->take_stdout();
    char buf[32] = {};
    // Blocks until the shell has printed the PID of its background sleep. One byte is kept back so
    // that the buffer stays terminated for atoi.
    ASSERT_GT(::read(out, buf, sizeof buf - 1), 0);
    pid_t grandchild = static_cast<pid_t>(std::atoi(buf));
    EXPECT_EQ(process_info(grandchild).pgid, r.child->pid());
    EXPECT_TRUE(r.child->running());

    r.child->kill_and_reap();
    // The sleep is the shell's child, so its end shows that the kill reached the group and not
    // just the shell.
    EXPECT_TRUE(ends_within(grandchild, 3s));
    ::close(out);
}

TEST(ProcessChild, FailedExecIsReported) {
    SpawnOptions o;
    o.program = "/nonexistent/wyk-backend";
    auto r = spawn_child(o);
    EXPECT_FALSE(r.child);
    EXPECT_NE(r.error.find("No such file or directory"), std::string::npos) << r.error;

    o.program = "relative/path";
    EXPECT_FALSE(spawn_child(o).child);

    auto bad_dir = shell("true");
    bad_dir.workdir = "/nonexistent-dir";
    EXPECT_FALSE(spawn_child(bad_dir).child);
}

TEST(ProcessChild, SurvivesTheThreadThatAskedForIt) {
    // The parent-death signal follows the forking thread: a launch from a short-lived thread must
    // not end the child when that thread ends.
    std::shared_ptr<ChildProcess> child;
    std::thread([&] { child = spawn_child(shell("sleep 60")).child; }).join();
    ASSERT_TRUE(child);
    // Gives a signal tied to the ended thread time to arrive.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(child->running());
    pid_t pid = child->pid();
    child->kill_and_reap();
    EXPECT_TRUE(ends_within(pid, 3s));
}

TEST(ProcessInfoParse, StatPgid) {
    EXPECT_EQ(parse_stat_pgid("123 (main) S 1 123 123 0 -1"), 123);
    EXPECT_EQ(parse_stat_pgid("77 (we (ird) name) R 5 70 70 0"), 70);
    EXPECT_FALSE(parse_stat_pgid("garbage"));
    EXPECT_FALSE(parse_stat_pgid("1 (x) S"));
}
