#pragma once
// The framework's own commands ("plugin:<prefix>|<name>"), declared by plug-in with their arguments,
// whether the framework carries them out here, and their permissions: granted to the app's windows or to
// none, in the plug-in's default set or not. The bodies are bound in builtin_commands_gtk.cpp and, for
// the updater, updater.cpp. No GTK here.
#include "command_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace wyk::fw {

struct PluginSpec {
    std::string key;                    // "core:window", "dialog"
    std::vector<CommandSpec> commands;  // full names: "plugin:window|set_size"
};

// The plug-ins in the order of their keys.
const std::vector<PluginSpec>& builtin_plugins();
// Every command of every plug-in, for the tables that bind them.
const std::vector<CommandSpec>& builtin_commands();

// "set_size" of "plugin:window|set_size".
std::string_view command_short_name(std::string_view name);

// A file picker's options, read: any of them may be left out.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};
struct DialogOptions {
    std::optional<std::string> title;
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};
// From the "options" argument of "plugin:dialog|open" as read (null: all left out).
DialogOptions dialog_options(const nlohmann::json& read);
// The file-name pattern of a filter's extension, matching it in any letter case ("pdf": "*.[pP][dD][fF]").
std::string extension_pattern(const std::string& extension);

// A size or position argument as read: "x" and "y" (width and height for a size) and "physical".
struct PairArg {
    double x = 0, y = 0;
    bool physical = false;
};
PairArg pair_arg(const nlohmann::json& read);

}  // namespace wyk::fw
