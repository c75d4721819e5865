#pragma once
// The table of the application's own commands: names, argument keys and kinds, and how the
// arguments are read from the page's JSON object.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyk {

enum class ArgKind { Text, OptText, Bool, OptBool, Number, U32, MeetingCardPayload };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    bool takes_app;     // receives the application handle
    bool async;         // runs as a task, off the main thread
    std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& command_table();
// Exact, case-sensitive match; null when the name is not one of ours.
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in the table's order. The values come back converted (a missing optional is
// null); the first failure gives "invalid args `<key>` for command `<name>`: <reason>".
std::variant<std::vector<nlohmann::json>, std::string> read_command_args(const CommandSpec& spec,
                                                                         const nlohmann::json& payload);

}  // namespace wyk
