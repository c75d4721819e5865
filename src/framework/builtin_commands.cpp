/*
 * Builds the fixed table of commands that pages can name, with the permission and the argument
 * readers of each, and the helpers that turn read arguments into typed values. A small builder
 * assembles one spec per plugin, the specs are collected once on first use, and the flat command
 * list is then copied out of them. Argument readers check the JSON a page sent and write a
 * normalised form of it. The typed helpers near the end expect that normalised form, not the raw
 * input, so a reader and its helper have to change together.
 */
#include "builtin_commands.h"

#include <cctype>

#include "app_core.h"

namespace wyk::fw {

using json = nlohmann::json;

namespace {

// Where a command stands in the app's permissions.
struct Perm {
    // Says whether the app's windows may call the command. It is independent of `default_set`: the
    // four constants below cover all four combinations of the two.
    Access access;
    bool default_set;
};
constexpr Perm kStandard{Access::Windows, true};  // granted to the app's windows, in the default set
constexpr Perm kGranted{Access::Windows, false};  // granted beyond the default set
constexpr Perm kDefaultOnly{Access::None, true};  // in the default set, granted to no window
constexpr Perm kRefused{Access::None, false};     // neither

// Collects the commands of one plugin through chained calls and hands the result over with
// `done()`. Commands keep the order in which the calls add them, and that order carries through to
// the flat list in `builtin_commands`.
class Plugin {
public:
    // A "core:" key loses that part in command names but keeps it in the spec: "core:window" gives
    // the prefix "window" and the key "core:window", while "dialog" is used as it is for both. The
    // prefix is taken from `key` in the initialiser, before the body moves `key` away, so the two
    // steps cannot be swapped.
    Plugin(std::string key) : prefix_(key.starts_with("core:") ? key.substr(5) : key) { spec_.key = std::move(key); }
    // A command the framework carries out here.
    Plugin& provide(const char* name, Perm p, std::vector<ArgSpec> args = {}) {
        // The closing `true` is what tells a command carried out here from one that `list` merely
        // names. The readers in `args` belong to provided commands; `list` leaves them empty.
        spec_.commands.push_back({full(name), std::move(args), p.access, p.default_set, true});
        return *this;
    }
    // Commands listed with their permissions that the framework does not carry out here.
    Plugin& list(Perm p, std::initializer_list<const char*> names) {
        // Being listed says nothing about access: many listed commands carry `kStandard` just as
        // provided ones do, so the permission alone does not show that a command works. The
        // `false` at the end does.
        for (const char* n : names) spec_.commands.push_back({full(n), {}, p.access, p.default_set, false});
        return *this;
    }
    // Moves the spec out, so the builder is spent afterwards and this has to be the last call of a
    // chain. It returns by value, which lets the result outlive the temporary builder it came
    // from.
    PluginSpec done() { return std::move(spec_); }

private:
    // Gives the full name a page uses in its call, for example "plugin:window|close" for "close"
    // in "core:window". `command_short_name` undoes this by cutting at the bar.
    std::string full(const char* name) const { return "plugin:" + prefix_ + "|" + name; }
    std::string prefix_;
    PluginSpec spec_;
};

// Type text for the four accepted spellings of a pair, with %a and %b standing for the two field
// names. `pair` fills them in; the text describes the argument, while the checking is left to
// `read_pair`.
const char* kPairTs =
    "{ type: 'Logical' | 'Physical'; data: { %a: number; %b: number } } | { Logical: { %a: number; %b: number } } | "
    "{ Physical: { %a: number; %b: number } } | { %a: number; %b: number }";

// A size ("width", "height") or a position ("x", "y"), logical or physical; `physical` is taken when the
// value does not say.
ArgSpec pair(const char* a, const char* b, bool physical, const char* invalid) {
    // For a size, %a becomes "width" and %b "height" throughout the text.
    std::string ts = kPairTs;
    // Each search resumes at the place just replaced. That ends because the names put in contain
    // no placeholder themselves; a name with "%a" in it would be found again without end.
    for (auto [from, to] : {std::pair{"%a", a}, std::pair{"%b", b}})
        for (size_t at = ts.find(from); at != std::string::npos; at = ts.find(from, at)) ts.replace(at, 2, to);
    // The reader keeps `a`, `b` and `invalid` as bare pointers and runs long after this function
    // has returned, so callers must pass string literals or other text that lives as long as the
    // table.
    return arg::custom("value", ts, [a, b, physical, invalid](const json& in, json& out) -> std::optional<std::string> {
        double x = 0, y = 0;
        bool phys = physical;
        // `read_pair` looks its value up by key in an object, so the bare argument is wrapped
        // under "value" first. A failed read gives the caller's own message instead of a general
        // type error.
        if (!read_pair(json{{"value", in}}, "value", a, b, x, y, phys)) return std::string(invalid);
        // Sizes and positions leave in the same form: a width of 800 and a height of 600 become x
        // 800 and y 600. `pair_arg` reads exactly these three keys.
        out = json{{"x", x}, {"y", y}, {"physical", phys}};
        return std::nullopt;
    });
}

// Reads the event name for `emit` and `emit_to`, refusing names that `valid_event_name` does not
// accept and passing the others on unchanged.
ArgSpec event_name() {
    return arg::custom("event", "string", [](const json& in, json& out) -> std::optional<std::string> {
        if (!valid_event_name(in)) return std::string("invalid event name");
        out = in;
        return std::nullopt;
    });
}

// A text field of an options object: left out, or a string.
std::optional<std::string> text_field(const json& o, const char* key, json& out) {
    auto it = o.find(key);
    // Null counts as left out and the key is not written to `out`. Later code can therefore take
    // the presence of a key as proof that it holds a string.
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return "invalid type: " + describe_json_value(*it) + ", expected a string for `" + key + "`";
    // Fields reach the result one by one through copies like this, so a key that no reader asks
    // for is dropped from the options.
    out[key] = *it;
    return std::nullopt;
}

// The same rule as `text_field`, for booleans: missing or null writes nothing, another type is an
// error, and there is no conversion from 0, 1 or "true".
std::optional<std::string> bool_field(const json& o, const char* key, json& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean())
        return "invalid type: " + describe_json_value(*it) + ", expected a boolean for `" + key + "`";
    out[key] = *it;
    return std::nullopt;
}

// Wraps a field reader into the argument named "options". The wrapper makes sure that the input is
// an object and that `out` starts as an empty one, so `fields` can look keys up and assign them
// without checking either.
ArgSpec options(std::string ts, std::function<std::optional<std::string>(const json& in, json& out)> fields) {
    ArgSpec a =
        arg::custom("options", std::move(ts), [fields](const json& in, json& out) -> std::optional<std::string> {
            if (!in.is_object()) return "invalid type: " + describe_json_value(in) + ", expected a map";
            // Set before the fields are read, so options without any known field still come out as
            // an empty object.
            out = json::object();
            return fields(in, out);
        });
    // The whole argument may be left out as well; `dialog_options` answers that case with its
    // defaults.
    a.optional = true;
    return a;
}

// Reads the options of the file dialog. A wrong type for the title or either flag is refused,
// while an unusable default path, filter list or extension is skipped. `dialog_options` relies on
// the shape produced here.
ArgSpec dialog_open_options() {
    return options(
        "{ title?: string; directory?: boolean; multiple?: boolean; defaultPath?: string; filters?: { name?: string; "
        "extensions?: string[] }[] }",
        [](const json& in, json& out) -> std::optional<std::string> {
            if (auto e = text_field(in, "title", out)) return e;
            if (auto e = bool_field(in, "directory", out)) return e;
            if (auto e = bool_field(in, "multiple", out)) return e;
            // A default folder that is no text is left out.
            if (auto it = in.find("defaultPath"); it != in.end() && it->is_string()) out["defaultPath"] = *it;
            // Filters that are missing or no array leave the key out altogether and raise no
            // error, which gives a dialog without filters. An element that is no object, in
            // contrast, fails the whole call.
            auto filters = in.find("filters");
            if (filters == in.end() || !filters->is_array()) return std::nullopt;
            out["filters"] = json::array();
            for (const auto& f : *filters) {
                if (!f.is_object()) return "invalid type: " + describe_json_value(f) + ", expected a map for a filter";
                // Both keys are set up front because `dialog_options` indexes them without looking
                // whether they exist. A filter with the extensions "png" and 3 and no name becomes
                // "Files" with just "png"; a null name keeps "Files" too.
                json filter = {{"name", "Files"}, {"extensions", json::array()}};
                if (auto e = text_field(f, "name", filter)) return e;
                if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                    for (const auto& e : *ext)
                        if (e.is_string()) filter["extensions"].push_back(e);
                out["filters"].push_back(std::move(filter));
            }
            return std::nullopt;
        });
}

// Shared by `notify` and `show`. Title and body may each be missing, so whoever uses the result
// has to cope with an empty object.
ArgSpec notification_options() {
    return options("{ title?: string; body?: string }", [](const json& in, json& out) -> std::optional<std::string> {
        if (auto e = text_field(in, "title", out)) return e;
        return text_field(in, "body", out);
    });
}

// Window commands act on the calling window unless `label` names another.
std::vector<ArgSpec> on_window(std::vector<ArgSpec> args = {}) {
    // The label goes in front of the command's own arguments, so `set_size` has `label` first and
    // `value` second.
    args.insert(args.begin(), arg::opt_text("label"));
    return args;
}

// Builds the whole table, one entry per plugin. Each command provided here is open to the app's
// windows; the refused and default-only ones are merely listed. To start carrying out a listed
// command, move its name from `list` to `provide`, or it keeps its `false` mark and has no
// argument readers.
std::vector<PluginSpec> make_plugins() {
    std::vector<PluginSpec> out;
    out.push_back(Plugin("core:app")
                      .list(kStandard, {"bundle_type"})
                      .provide("identifier", kStandard)
                      .provide("name", kStandard)
                      .list(kStandard, {"register_listener", "remove_listener", "framework_version"})
                      .provide("version", kStandard)
                      .list(kRefused, {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
                                       "remove_data_store", "set_app_theme", "set_dock_visibility"})
                      .done());
    const char* target_ts = "string | { label?: string }";
    // The argument names have to match what the page script sends: `listen` gets `event` and
    // `target`, `unlisten` gets `event` and `id`, and the emit calls send `payload` as null when
    // the page gave none.
    out.push_back(
        Plugin("core:event")
            .provide("emit", kStandard, {event_name(), arg::opt_any("payload")})
            .provide("emit_to", kStandard, {event_name(), arg::opt_any("target", target_ts), arg::opt_any("payload")})
            .provide("listen", kStandard, {arg::text("event"), arg::opt_any("target", target_ts)})
            .provide("unlisten", kStandard, {arg::opt_text("event"), arg::opt_any("id", "number")})
            .done());
    out.push_back(Plugin("core:image").list(kStandard, {"from_bytes", "from_path", "new", "rgba", "size"}).done());
    out.push_back(Plugin("core:menu")
                      .list(kStandard, {"append",
                                        "create_default",
                                        "get",
                                        "insert",
                                        "is_checked",
                                        "is_enabled",
                                        "items",
                                        "new",
                                        "popup",
                                        "prepend",
                                        "remove",
                                        "remove_at",
                                        "set_accelerator",
                                        "set_as_app_menu",
                                        "set_as_help_menu_for_nsapp",
                                        "set_as_window_menu",
                                        "set_as_windows_menu_for_nsapp",
                                        "set_checked",
                                        "set_enabled",
                                        "set_icon",
                                        "set_text",
                                        "text"})
                      .done());
    out.push_back(Plugin("core:path")
                      .list(kStandard, {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                        "resolve_directory"})
                      .done());
    out.push_back(Plugin("core:resources").list(kStandard, {"close"}).done());
    out.push_back(Plugin("core:tray")
                      .list(kStandard, {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                                        "set_tooltip", "set_visible"})
                      .done());
    out.push_back(
        Plugin("core:webview")
            .list(kStandard, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"})
            .list(kRefused, {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                             "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                             "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
                             "webview_hide", "webview_show"})
            .done());
    // The provided queries are in the default set, while closing, hiding, showing, moving, sizing,
    // focusing, dragging and keeping on top are granted beyond it. A pair that does not name its
    // unit is physical for `set_position` but logical for `set_size`, so the same bare numbers can
    // mean different distances on a scaled display.
    out.push_back(Plugin("core:window")
                      .provide("available_monitors", kStandard, on_window())
                      .provide("close", kGranted, on_window())
                      .provide("current_monitor", kStandard, on_window())
                      .provide("cursor_position", kStandard, on_window())
                      .provide("get_all_windows", kStandard, on_window())
                      .provide("hide", kGranted, on_window())
                      .provide("inner_position", kStandard, on_window())
                      .provide("inner_size", kStandard, on_window())
                      .provide("internal_toggle_maximize", kStandard, on_window())
                      .provide("is_always_on_top", kStandard, on_window())
                      .provide("is_closable", kStandard, on_window())
                      .provide("is_decorated", kStandard, on_window())
                      .provide("is_enabled", kStandard, on_window())
                      .provide("is_focused", kStandard, on_window())
                      .provide("is_fullscreen", kStandard, on_window())
                      .provide("is_maximizable", kStandard, on_window())
                      .provide("is_maximized", kStandard, on_window())
                      .provide("is_minimizable", kStandard, on_window())
                      .provide("is_minimized", kStandard, on_window())
                      .provide("is_resizable", kStandard, on_window())
                      .provide("is_visible", kStandard, on_window())
                      .list(kStandard, {"monitor_from_point"})
                      .provide("outer_position", kStandard, on_window())
                      .provide("outer_size", kStandard, on_window())
                      .provide("primary_monitor", kStandard, on_window())
                      .provide("scale_factor", kStandard, on_window())
                      .provide("set_always_on_top", kGranted, on_window({arg::opt_boolean("value")}))
                      .provide("set_focus", kGranted, on_window())
                      .provide("set_position", kGranted, on_window({pair("x", "y", true, "invalid position")}))
                      .provide("set_size", kGranted, on_window({pair("width", "height", false, "invalid size")}))
                      .provide("show", kGranted, on_window())
                      .provide("start_dragging", kGranted, on_window())
                      .provide("theme", kStandard, on_window())
                      .provide("title", kStandard, on_window())
                      .list(kRefused, {"center",
                                       "create",
                                       "destroy",
                                       "maximize",
                                       "minimize",
                                       "request_user_attention",
                                       "set_always_on_bottom",
                                       "set_background_color",
                                       "set_badge_count",
                                       "set_badge_label",
                                       "set_closable",
                                       "set_content_protected",
                                       "set_cursor_grab",
                                       "set_cursor_icon",
                                       "set_cursor_position",
                                       "set_cursor_visible",
                                       "set_decorations",
                                       "set_effects",
                                       "set_enabled",
                                       "set_focusable",
                                       "set_fullscreen",
                                       "set_icon",
                                       "set_ignore_cursor_events",
                                       "set_max_size",
                                       "set_maximizable",
                                       "set_min_size",
                                       "set_minimizable",
                                       "set_overlay_icon",
                                       "set_progress_bar",
                                       "set_resizable",
                                       "set_shadow",
                                       "set_simple_fullscreen",
                                       "set_size_constraints",
                                       "set_skip_taskbar",
                                       "set_theme",
                                       "set_title",
                                       "set_title_bar_style",
                                       "set_visible_on_all_workspaces",
                                       "start_resize_dragging",
                                       "toggle_maximize",
                                       "unmaximize",
                                       "unminimize"})
                      .done());
    out.push_back(Plugin("deep-link")
                      .list(kStandard, {"get_current"})
                      .list(kRefused, {"is_registered", "register", "unregister"})
                      .done());
    // Only `open` is both granted and carried out. The message and save dialogs are in the default
    // set, yet no window may call them.
    out.push_back(Plugin("dialog")
                      .list(kDefaultOnly, {"ask", "confirm", "message"})
                      .provide("open", kStandard, {dialog_open_options()})
                      .list(kDefaultOnly, {"save"})
                      .done());
    out.push_back(Plugin("global-shortcut")
                      .list(kRefused, {"is_registered", "register", "register_all", "unregister", "unregister_all"})
                      .done());
    // The page's replacement for `Notification` calls `notify` with an `options` object holding
    // `title` and `body`, so those names are shared with the page script.
    out.push_back(Plugin("notification")
                      .list(kStandard, {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                        "get_active", "get_pending"})
                      .provide("is_permission_granted", kStandard)
                      .list(kStandard, {"list_channels"})
                      .provide("notify", kStandard, {notification_options()})
                      .provide("permission_state", kStandard)
                      .list(kStandard, {"register_action_types", "register_listener", "remove_active"})
                      .provide("request_permission", kStandard)
                      .provide("show", kStandard, {notification_options()})
                      .done());
    out.push_back(
        Plugin("process").provide("exit", kStandard, {arg::opt_i32("code")}).provide("restart", kStandard).done());
    // The page script sends clicked links with target _blank to `open`, with the address in
    // `path`. Running or feeding processes is refused to windows.
    out.push_back(Plugin("shell")
                      .list(kRefused, {"execute", "kill"})
                      .provide("open", kStandard, {arg::text("path")})
                      .list(kRefused, {"spawn", "stdin_write"})
                      .done());
    out.push_back(Plugin("updater")
                      .provide("check", kStandard)
                      .provide("download", kStandard, {arg::opt_text("version")})
                      .provide("download_and_install", kStandard, {arg::opt_text("version")})
                      .provide("install", kStandard)
                      .done());
    return out;
}

}  // namespace

// The table is built on the first call, and C++ makes that initialisation happen once even when
// threads race for it. The returned reference stays valid until the program's statics are
// destroyed.
const std::vector<PluginSpec>& builtin_plugins() {
    static const std::vector<PluginSpec> plugins = make_plugins();
    return plugins;
}

// A flat copy of the commands of all plugins, in table order. It is filled on the first call,
// which also builds the plugin table if nothing has asked for it yet.
const std::vector<CommandSpec>& builtin_commands() {
    static const std::vector<CommandSpec> all = [] {
        std::vector<CommandSpec> out;
        for (const auto& p : builtin_plugins()) out.insert(out.end(), p.commands.begin(), p.commands.end());
        return out;
    }();
    return all;
}

// Returns what follows the first bar, so "plugin:window|close" gives "close"; a name without a bar
// comes back whole. The result points into the caller's text and must not outlive it.
std::string_view command_short_name(std::string_view name) {
    const size_t bar = name.find('|');
    return bar == std::string_view::npos ? name : name.substr(bar + 1);
}

// Turns the options as `dialog_open_options` wrote them into the struct for the dialog. Raw page
// input does not belong here: a field of the wrong type would make the JSON library throw.
// Anything but an object gives the defaults.
DialogOptions dialog_options(const json& read) {
    DialogOptions o;
    if (!read.is_object()) return o;
    if (read.contains("title")) o.title = read["title"].get<std::string>();
    o.directory = read.value("directory", false);
    o.multiple = read.value("multiple", false);
    if (read.contains("defaultPath")) o.default_path = read["defaultPath"].get<std::string>();
    // `value` returns its own copy, which the loop keeps alive while it runs. Name and extensions
    // are taken without a check, since the reader gives each filter both.
    for (const auto& f : read.value("filters", json::array()))
        o.filters.push_back({f["name"].get<std::string>(), f["extensions"].get<std::vector<std::string>>()});
    return o;
}

// Builds a glob that matches an extension in either case: "png" becomes "*.[pP][nN][gG]" and "mp4"
// becomes "*.[mM][pP]4". An empty extension gives just "*.".
std::string extension_pattern(const std::string& extension) {
    std::string out = "*.";
    for (char c : extension) {
        // The cast to unsigned char is required, because these functions are undefined for
        // negative values, which a plain char can hold for bytes outside ASCII.
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Differing cases mark a letter. Digits, dots and other characters without case are the
        // same both ways and fall through to the branches below.
        if (lower != upper)
            out += std::string("[") + lower + upper + "]";
        else if (c == '*' || c == '?' || c == '[' || c == ']')
            out += std::string("[") + c + "]";  // a literal, never a wildcard
        else
            out += c;
    }
    return out;
}

// Reads what the `pair` reader wrote, so for a size x is the width and y the height. `at` throws
// when a key is missing, which means the argument must have been given and read before this is
// called.
PairArg pair_arg(const json& read) {
    return {read.at("x").get<double>(), read.at("y").get<double>(), read.at("physical").get<bool>()};
}

}  // namespace wyk::fw
