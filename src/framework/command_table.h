#pragma once
// Commands a page may call. Each is declared once (`CommandSpec`): its name, its arguments with their keys
// and kinds, and who may call it. A table binds a body to each declared name, reads a page's arguments
// by their keys and runs the body. The page's TypeScript types are generated from the same declarations.
// No GTK here.
#include "app.h"
#include "platform/command_result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyk::fw {

enum class ArgKind {
    Text,    // a JSON string
    Bool,    // true or false
    Number,  // any JSON number, read as a double
    U32,     // an integer from 0 to 4294967295
    I32,     // an integer that fits 32 bits
    Object,  // a JSON object, read as it is
    Any,     // any JSON value, read as it is
    Custom,  // read by the argument's own reader
};

// A custom argument's reader: puts the converted value in `out`, or answers what is wrong with it.
using ArgReader = std::function<std::optional<std::string>(const nlohmann::json& in, nlohmann::json& out)>;

struct ArgSpec {
    std::string key;
    ArgKind kind;
    bool optional = false;  // a missing key or null gives none
    std::string ts = {};    // the TypeScript type of an Object, Any or Custom argument
    ArgReader read = {};    // Custom only
};

namespace arg {
ArgSpec text(std::string key);
ArgSpec opt_text(std::string key);
ArgSpec boolean(std::string key);
ArgSpec opt_boolean(std::string key);
ArgSpec number(std::string key);
ArgSpec u32(std::string key);
ArgSpec opt_i32(std::string key);
ArgSpec opt_object(std::string key, std::string ts);
ArgSpec any(std::string key, std::string ts = "unknown");
ArgSpec opt_any(std::string key, std::string ts = "unknown");
ArgSpec custom(std::string key, std::string ts, ArgReader read);
}  // namespace arg

// Who may call a command.
enum class Access {
    Pages,    // any of the app's own pages, in any window: the app's own commands
    Windows,  // the app's own pages in the windows the app grants its framework commands to
    None,     // nobody: listed in its plug-in's permissions, granted to no window
};

struct CommandSpec {
    std::string name;  // "get_platform", "plugin:window|set_size"
    std::vector<ArgSpec> args = {};
    Access access = Access::Pages;
    bool default_set = false;  // a framework command in its plug-in's default permission set
    bool provided = true;      // false: listed in its plug-in's permissions, not carried out here
};

// A command's arguments as read from the page, by key. Reading a key the command does not declare with
// that kind is a programming error (std::logic_error), answered to the page as an error.
class Args {
public:
    Args(const CommandSpec& spec, std::vector<nlohmann::json> values, std::string window_label);

    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    double number(std::string_view key) const;
    uint32_t u32(std::string_view key) const;
    std::optional<int32_t> opt_i32(std::string_view key) const;
    // An Object, Any or Custom argument as read (a Custom one as its reader converted it); null when an
    // optional one is missing.
    const nlohmann::json& value(std::string_view key) const;

    // The label of the window whose page called.
    const std::string& window_label() const { return window_label_; }
    // Every argument in the declared order, as read; for tests.
    nlohmann::json to_json() const;

private:
    const nlohmann::json& get(std::string_view key, std::initializer_list<ArgKind> kinds, bool optional) const;
    const CommandSpec* spec_;
    std::vector<nlohmann::json> values_;
    std::string window_label_;
};

// Reads the arguments in the declared order; the first failure gives
// "invalid args `<key>` for command `<name>`: <reason>". Keys the command does not declare are ignored.
// `repeated_keys` (argument key -> a key the page wrote twice inside it) refuses that custom argument.
std::variant<Args, std::string> read_command_args(const CommandSpec& spec, const nlohmann::json& payload,
                                                  std::string window_label = {},
                                                  const std::map<std::string, std::string>& repeated_keys = {});

// How argument errors name a value: "null", "integer `3`", "string \"x\"", "sequence", "map", ...
std::string describe_json_value(const nlohmann::json& v);

using Done = std::function<void(CmdResult)>;
using SyncBody = std::function<CmdResult(AppHandle&, const Args&)>;
// Answers through `done`, at once or later, from any thread.
using AsyncBody = std::function<void(AppHandle&, const Args&, Done done)>;

// Bodies bound to declared commands. The declarations outlive the table.
class CommandTable {
public:
    explicit CommandTable(const std::vector<CommandSpec>& specs);

    // A body that answers at once, on the calling (main) thread.
    CommandTable& bind(std::string_view name, SyncBody body);
    // A body that answers later through `done`.
    CommandTable& bind_async(std::string_view name, AsyncBody body);
    // A body that blocks: it runs as a task, off the main thread.
    CommandTable& bind_task(std::string_view name, SyncBody body);
    CommandTable& bind_task(std::string_view name, AsyncBody body);

    // The declaration of a bound command (exact, case-sensitive name); null otherwise.
    const CommandSpec* find(std::string_view name) const;
    bool runs_as_task(std::string_view name) const;
    std::vector<std::string> bound_names() const;
    // Declared commands carried out here that have no body.
    std::vector<std::string> unbound() const;

    // Answers the invocation when it names a bound command; false leaves it to the caller.
    bool dispatch(AppHandle& app, Invocation& inv) const;

private:
    struct Bound {
        const CommandSpec* spec;
        bool task;
        AsyncBody body;
    };
    CommandTable& add(std::string_view name, bool task, AsyncBody body);
    const std::vector<CommandSpec>* specs_;
    std::map<std::string, Bound, std::less<>> bound_;
};

// Offers each bound command of a table of framework commands ("plugin:...") among the app's.
void register_plugin_commands(App& app, std::shared_ptr<const CommandTable> table);

}  // namespace wyk::fw
