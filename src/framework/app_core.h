#pragma once
// The framework's logic that needs no display: our pages' origin, the bridge's secrets, routing an
// invocation to its handler and reading the window commands' arguments.
#include "app.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wyk::fw {

// Our own pages: the only top-level documents a window shows, and the only origin the bridge serves.
inline constexpr const char* kOrigin = "wykapp://localhost";

bool is_our_page(std::string_view uri);

// What a window does with a navigation a page starts. The view does not say whether the top frame or a frame
// is the one navigating, so each verdict must hold for both.
enum class NavigationVerdict {
    Allow,        // one of our pages
    OpenOutside,  // a link the user clicked: the system browser shows it and the window stays
    Refuse,       // about:blank and the like, which would blank the window; a frame keeps the page it has
    FramesOnly,   // a frame may show it; the top frame's load is stopped at its answer or undone
};
NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture, bool link_clicked);

std::string random_hex(size_t bytes);
void log_line(const std::string& s);

using PluginTable = std::map<std::string, App::PluginHandler>;

// A page's message as JSON (discarded when it is not JSON), with the keys written twice directly inside an
// object under "args" (argument key -> the first repeated key).
struct PageMessage {
    nlohmann::json json;
    std::map<std::string, std::string> repeated_keys;
};
PageMessage parse_page_message(const std::string& text);

// Plug-in commands go to their handler after the permission check; the application's own commands
// only from one of our pages. A handler's JSON error (an argument of another kind) is the page's error.
void dispatch_invocation(const AppOptions& opt, const PluginTable& plugins, Invocation& inv, bool local);

// The services the page may use ("updater", ...): each registered "plugin:<name>|..." once.
nlohmann::json plugin_names(const PluginTable& plugins);

// Event names the page may emit: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const nlohmann::json& e);

// A size or position argument: {type: "Logical"|"Physical", data: {a, b}}, {Logical: {...}} /
// {Physical: {...}}, or the pair itself. `physical` keeps its value when the kind is not given.
bool read_pair(const nlohmann::json& args, const char* key, const char* a, const char* b, double& x, double& y,
               bool& physical);

// The largest window a page may ask for, logical pixels: the work area of the window's monitor, never
// past 16384 a side; 16384 a side when no monitor is known.
Size max_window_size(const std::optional<Monitor>& m);
// Whole pixels from a page's number, held to what the display can take: sizes 1..limit (at most 16384),
// positions within X's 16-bit coordinates. Callers have refused non-finite numbers already (read_pair).
int to_window_size(double v, int limit);
int to_window_position(double v);

// The least and most a window's toplevel may measure, logical pixels. A window the user may not resize is
// held at the size it was last given; a resizable one keeps its configured minimum (both sides or none).
// The toolkit's own fixed-size mode is not used: it sizes a window to its web view's natural size, the
// page's contents as last laid out, so a window once grown would never shrink again.
struct SizeLimits {
    std::optional<Size> min, max;
};
SizeLimits size_limits(const WindowConfig& config, Size size);

nlohmann::json size_json(Size s);
nlohmann::json monitor_json(const std::optional<Monitor>& m);

}  // namespace wyk::fw
