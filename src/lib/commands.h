#pragma once
// The shell's commands use the framework's command table (framework/command_table.h): these are its names
// as the shell's code uses them. The shell's own commands are declared in src/app/command_list.cpp.
#include "framework/command_table.h"

namespace wyk {

using fw::Args;
using fw::CommandTable;
using fw::describe_json_value;
using fw::Done;

}  // namespace wyk
