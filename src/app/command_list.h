#pragma once
// The shell's own commands, each declared once: its name and its arguments (keys and kinds). Every page
// of ours may call each of them, in any window. The bodies are bound in commands_dispatch.cpp, and the
// page's TypeScript types are written from this list (commandgen.cpp). No GTK here.
#include "framework/command_table.h"

#include <vector>

namespace wyk {

const std::vector<fw::CommandSpec>& shell_command_specs();

}  // namespace wyk
