#include "relaunch.h"

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wyk::fw {

bool relaunch_when_gone(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) return false;
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    setsid();
    // A second fork, so the waiter is no child of ours when we end.
    pid_t waiter = fork();
    if (waiter != 0) _exit(waiter > 0 ? 0 : 1);
    for (int i = 0; i < 1200 && kill(parent, 0) == 0; ++i) usleep(50 * 1000);
    execvp(raw[0], raw.data());
    _exit(127);
}

}  // namespace wyk::fw
