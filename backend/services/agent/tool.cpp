/*
 * Holds the agent's tool list and the helpers that tools use to read arguments, shorten output and
 * reach files. The built-in list is built once; a copy of it, extended with the servers' tools, is
 * what gets offered. Bad arguments and refused paths are reported by throwing ToolError. A given
 * path is first matched to an allowed root as text, then resolved, and the private and .git checks
 * run on the resolved form.
 */
#include "services/agent/tool.h"

#include <algorithm>
#include <cstdlib>

#include "core/roots.h"
#include "core/text.h"
#include "services/settings.h"

namespace wyk::backend::agent {

namespace fs = std::filesystem;

const std::vector<Tool>& builtin_tools() {
    // Filled on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialisation safe when threads race to it.
    static const std::vector<Tool> tools = [] {
        std::vector<Tool> all;
        add_file_tools(all);
        add_terminal_tools(all);
        add_knowledge_tools(all);
        add_form_tools(all);
        add_info_tools(all);
        add_data_tools(all);
        add_canvas_tools(all);
        add_voice_tools(all);
        return all;
    }();
    return tools;
}

std::vector<Tool> offered_tools(App& app) {
    // Works on a copy, so server tools never end up in the shared static list.
    std::vector<Tool> all = builtin_tools();
    add_server_tools(app, all);
    return all;
}

json tool_schemas(const std::vector<Tool>& tools) {
    json out = json::array();
    for (const auto& t : tools)
        out.push_back({{"type", "function"},
                       {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    return out;
}

std::optional<std::string> text_arg(const json& args, const char* key, size_t max) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    // A null counts as absent above, but a number or list is refused here rather than converted.
    if (!it->is_string()) throw ToolError(std::string("The argument \"") + key + "\" must be a text");
    if (it->get_ref<const std::string&>().size() > max)
        throw ToolError(std::string("The argument \"") + key + "\" is too long (at most " + std::to_string(max) + " bytes)");
    return it->get<std::string>();
}

std::string required_text_arg(const json& args, const char* key, size_t max) {
    auto v = text_arg(args, key, max);
    // Only a truly empty text counts as missing; one made of spaces passes, so a caller that minds
    // must trim it.
    if (!v || v->empty()) throw ToolError(std::string("The argument \"") + key + "\" is missing");
    return *v;
}

// Takes a JSON integer, a float without a fraction (3.0 gives 3, 3.5 is refused) or a string of 1
// to 18 digits. Eighteen digits always fit a long long, so std::stoll cannot overflow; a sign in a
// string is refused. The range check applies to all three forms, and both bounds are allowed.
std::optional<long long> integer_arg(const json& args, const char* key, long long min, long long max) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    long long v = 0;
    if (it->is_number_integer())
        v = it->get<long long>();
    else if (it->is_number_float() && it->get<double>() == static_cast<double>(static_cast<long long>(it->get<double>())))
        v = static_cast<long long>(it->get<double>());
    else if (it->is_string() && !it->get_ref<const std::string&>().empty() &&
             it->get_ref<const std::string&>().size() < 19 &&
             it->get_ref<const std::string&>().find_first_not_of("0123456789") == std::string::npos)
        v = std::stoll(it->get<std::string>());
    else
        throw ToolError(std::string("The argument \"") + key + "\" must be a whole number");
    if (v < min || v > max)
        throw ToolError(std::string("The argument \"") + key + "\" must lie between " + std::to_string(min) + " and " +
                        std::to_string(max));
    return v;
}

bool flag_arg(const json& args, const char* key, bool fallback) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    // Of the strings only "true" gives true; any other string reads as false instead of throwing.
    if (it->is_string()) return *it == "true";
    throw ToolError(std::string("The argument \"") + key + "\" must be true or false");
}

std::string bounded_output(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    // text[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves
    // back, so no character is split: with max 4, "abc€def" (9 bytes) is cut at 3 and the note
    // says 6 more bytes. The note itself comes on top of max.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\n[… " + std::to_string(text.size() - cut) + " more bytes not shown]";
}

namespace {

// The root of `roots` that lexically holds `path`, if any.
std::optional<fs::path> root_of(const fs::path& path, const std::vector<fs::path>& roots) {
    // The first match wins, so the order of the list decides when roots are nested.
    for (const auto& r : roots)
        if (path_inside(path, r)) return r;
    return std::nullopt;
}

fs::path workspace_base(App& app) {
    auto ws = workspace_folder(app);
    if (!ws) throw ToolError("There is no workspace folder: choose one in Settings → Access");
    std::error_code ec;
    // Resolves links so that relative paths start from the real folder; if that fails, the
    // configured path is used as it is.
    fs::path resolved = fs::canonical(*ws, ec);
    return ec ? *ws : resolved;
}

// The desktop shell's folder under the user's config home, and the stand-in's under the data home.
constexpr const char* kShellFolder = "com.orvik.wyk";
constexpr const char* kStandInFolder = "wyk";

std::string env_text(const char* key) {
    // getenv gives null for an unset variable, from which a std::string must not be built; unset
    // and empty thus look the same to callers.
    const char* v = std::getenv(key);
    return v ? std::string(v) : std::string();
}

}  // namespace

std::vector<fs::path> private_paths(App& app) {
    std::vector<fs::path> out;
    auto add = [&](const fs::path& p) {
        if (p.empty()) return;
        std::error_code ec;
        // weakly_canonical also accepts a path whose last parts do not exist yet, so a folder is
        // listed before it is created.
        fs::path r = fs::weakly_canonical(p, ec);
        out.push_back(ec ? p.lexically_normal() : r);
    };
    add(app.config.data_path);
    add(app.config.env_file);
    fs::path home = expand_home("~");
    std::string config = env_text("XDG_CONFIG_HOME"), data = env_text("XDG_DATA_HOME");
    // With no config variable the folder falls under ~/.config, which needs a home that really
    // expanded to an absolute path; otherwise the entry is left out.
    if (!config.empty() || home.is_absolute()) add((config.empty() ? home / ".config" : fs::path(config)) / kShellFolder);
    if (!data.empty() || home.is_absolute()) add((data.empty() ? home / ".local" / "share" : fs::path(data)) / kStandInFolder);
    return out;
}

// Compares paths as given, so `resolved` must already have its links followed, as the entries of
// the list have.
bool is_private(const fs::path& resolved, const std::vector<fs::path>& private_list) {
    return std::any_of(private_list.begin(), private_list.end(), [&](const fs::path& p) { return path_inside(resolved, p); });
}

fs::path confined_path(App& app, const std::string& given, bool for_write) {
    if (given.empty()) throw ToolError("The path is empty");
    // System calls stop reading at a NUL, so they would open a shorter path than the one checked
    // here.
    if (given.size() > kMaxPathBytes || given.find('\0') != std::string::npos) throw ToolError("Invalid path");
    fs::path p = expand_home(given);
    if (!p.is_absolute()) p = workspace_base(app) / p;
    // Must come before lexically_normal, which would fold "a/../b" into "b" and hide the "..".
    for (const auto& part : p)
        if (part == "..") throw ToolError("The path may not hold \"..\": " + given);
    // Normalising "/w/a/" keeps the end slash, which counts as an extra empty component; it is
    // dropped, but "/" alone stays.
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    p = normal;
    std::vector<fs::path> roots = access_roots(app);
    // the workspace is reached through its own name even when it is a link to elsewhere
    if (auto ws = workspace_folder(app); ws && path_inside(p, *ws) && !root_of(p, roots))
        p = workspace_base(app) / p.lexically_relative(*ws);
    // Looked up again because the step above may have moved the path to the workspace's real
    // location.
    auto root = root_of(p, roots);
    if (!root) throw ToolError("Outside the folders the agent may reach: " + given);
    fs::path resolved;
    try {
        std::string rel = relative_to(*root, p);
        // An empty relative path means the root itself and is passed as ".".
        resolved = confine(*root, rel.empty() ? "." : rel, !for_write);
    } catch (const HttpError& e) {
        if (e.status == 404) throw ToolError("Not found: " + given);
        throw ToolError("Outside the folders the agent may reach: " + given);
    }
    // Tested after resolving, so a link in an allowed folder that leads to the app's own files is
    // caught too.
    if (is_private(resolved, private_paths(app))) throw ToolError("Outside the folders the agent may reach: " + given);
    if (for_write) {
        // Whole components below the root are compared: ".git/config" is refused, ".gitignore"
        // passes.
        for (const auto& part : resolved.lexically_relative(*root))
            if (part == ".git") throw ToolError("The agent does not write inside a repository's .git: " + given);
    }
    return resolved;
}

std::string shown_path(App& app, const fs::path& path) {
    if (auto ws = workspace_folder(app)) {
        std::error_code ec;
        // Paths from confined_path are resolved, so the workspace must be resolved too or a linked
        // one would not match. The workspace itself shows as ".".
        fs::path base = fs::canonical(*ws, ec);
        if (!ec && path_inside(path, base)) {
            std::string rel = relative_to(base, path);
            return rel.empty() ? "." : rel;
        }
    }
    return path.string();
}

}  // namespace wyk::backend::agent
