#pragma once
// Start-up, the setup step, the exit path and the command dispatcher of the shell.
#include "framework/app.h"
#include "lib/commands.h"

#include <cstdint>

namespace wyk {

// Process entry: builds the application and runs the event loop; answers the exit code.
int run(int argc, char** argv);

std::optional<std::string> setup_app(uint16_t port, fw::AppHandle& app);
void on_exit_event(fw::AppHandle& app);

// The bodies of the application's commands, bound to their declarations (command_list.h).
const CommandTable& shell_commands();
// Answers the invocation when it names one of the shell's commands; false leaves it to the framework.
bool dispatch_command(fw::AppHandle& app, fw::Invocation& inv);
// Notes the executable's path at start, for restart_app.
void remember_executable_path();
// Ends this process and starts the executable again once it has ended (without its path, the framework's
// own restart).
void restart_app(fw::AppHandle& app);
}  // namespace wyk
