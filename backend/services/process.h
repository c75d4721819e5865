#pragma once
// The one way the stand-in runs programs: directly, from an argument list, never through a shell.
#include <string>
#include <vector>

namespace wyk::backend {

struct ProcessResult {
    int exit_code = -1;  // -1: could not start, killed or timed out
    std::string out;
    bool cut = false;  // stdout passed `max_output`: `out` holds its first `max_output` bytes, the child was killed
};

// Runs argv[0] (looked up in PATH) with the arguments; stdout is captured, stderr dropped. The child gets this
// environment without GIT_* variables and the backend token, with LC_ALL=C and git's prompts and optional locks switched off.
// With `with_stderr`, stderr goes into `out` too (for a program whose messages are its result).
ProcessResult run_process(const std::vector<std::string>& argv, int timeout_ms = 10000, bool with_stderr = false,
                          size_t max_output = 64u << 20);

// Whether an executable of that name is in one of the PATH folders.
bool program_on_path(const std::string& program);

}  // namespace wyk::backend
