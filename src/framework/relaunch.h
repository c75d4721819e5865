#pragma once
// Starting the program again once this process has ended. No GTK here.
#include <string>
#include <vector>

namespace wyk::fw {

// Leaves a detached waiter that, once this process is gone, starts `argv` (argv[0] looked up on PATH
// when it has no slash). Returns at once; the caller then ends the process. False when nothing was left.
bool relaunch_when_gone(const std::vector<std::string>& argv);

}  // namespace wyk::fw
