#pragma once
// The application's own commands. Each is registered once, with its name, its arguments (keys and kinds)
// and its body; the table then reads a page's arguments in that order and runs the body.
#include "framework/app.h"
#include "platform/command_result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyk {

enum class ArgKind { Text, OptText, Bool, OptBool, Number, U32, Custom };

// A custom argument's reader: puts the converted value in `out`, or answers what is wrong with it.
using ArgReader = std::function<std::optional<std::string>(const nlohmann::json& in, nlohmann::json& out)>;

struct ArgSpec {
    std::string key;
    ArgKind kind;
    ArgReader read = {};  // Custom only
};

namespace arg {
inline ArgSpec text(std::string key) { return {std::move(key), ArgKind::Text}; }
inline ArgSpec opt_text(std::string key) { return {std::move(key), ArgKind::OptText}; }
inline ArgSpec boolean(std::string key) { return {std::move(key), ArgKind::Bool}; }
inline ArgSpec opt_boolean(std::string key) { return {std::move(key), ArgKind::OptBool}; }
inline ArgSpec number(std::string key) { return {std::move(key), ArgKind::Number}; }
inline ArgSpec u32(std::string key) { return {std::move(key), ArgKind::U32}; }
inline ArgSpec custom(std::string key, ArgReader read) { return {std::move(key), ArgKind::Custom, std::move(read)}; }
}  // namespace arg

// The arguments in registration order, converted (a missing optional is null).
using Args = std::vector<nlohmann::json>;
using Done = std::function<void(CmdResult)>;
using SyncBody = std::function<CmdResult(fw::AppHandle&, const Args&)>;
// Answers through `done`, at once or later, from any thread.
using AsyncBody = std::function<void(fw::AppHandle&, const Args&, Done done)>;

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    bool task = false;  // runs on one of the app's worker threads, not the main thread
    AsyncBody body;
};

class CommandTable {
public:
    // A body that answers at once, on the main thread.
    CommandTable& bind(std::string name, std::vector<ArgSpec> args, SyncBody body);
    // A body that answers later through `done`.
    CommandTable& bind_async(std::string name, std::vector<ArgSpec> args, AsyncBody body);
    // A body that blocks: it runs as a task, off the main thread.
    CommandTable& bind_task(std::string name, std::vector<ArgSpec> args, SyncBody body);
    CommandTable& bind_task(std::string name, std::vector<ArgSpec> args, AsyncBody body);

    // Exact, case-sensitive match; null when the name is not one of ours.
    const Command* find(std::string_view name) const;
    const std::vector<Command>& commands() const { return commands_; }

    // Answers the invocation when it names one of the commands; false leaves it to the framework.
    bool dispatch(fw::AppHandle& app, fw::Invocation& inv) const;

private:
    CommandTable& add(Command c);
    std::vector<Command> commands_;
};

// Reads the arguments in the command's order; the first failure gives
// "invalid args `<key>` for command `<name>`: <reason>".
std::variant<Args, std::string> read_command_args(const Command& command, const nlohmann::json& payload);

// How argument errors name a value: "null", "integer `3`", "string \"x\"", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& v);

}  // namespace wyk
