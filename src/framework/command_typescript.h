#pragma once
// The page's TypeScript types of the commands it may call, written from their declarations: one tuple of
// the command's name and its arguments per command, so that a page's `invoke` with a wrong name, a
// missing or unknown argument or a value of another type does not compile. No GTK here.
#include "command_table.h"

#include <string>
#include <vector>

namespace wyk::fw {

// The type `ShellCall` over the commands carried out here that some window may call, in the given order;
// `header` is put first, as comment lines.
std::string command_typescript(const std::vector<const CommandSpec*>& commands, const std::string& header);

}  // namespace wyk::fw
