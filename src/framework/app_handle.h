#pragma once
// The framework as the rest of the shell sees it: windows by label, events to pages, the main loop.
// No GTK types here, so shell logic links and tests without a display (tests use a fake).
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyk::fw {

struct Monitor {
    int x = 0, y = 0;                                             // physical pixels
    int width = 0, height = 0;                                    // physical pixels
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // physical, minus panels
    double scale = 1.0;
    std::string name;
};

struct Size {
    int width = 0, height = 0;
};
struct Position {
    int x = 0, y = 0;
};

struct WindowConfig {
    std::string label;
    std::string url;  // page inside the embedded assets, e.g. "index.html#/quick"
    std::string title;
    double width = 800, height = 600;             // logical
    std::optional<double> min_width, min_height;  // logical
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool focused = true;
    // Showing the window gives it the keyboard; a card shown beside what the user types in does not.
    bool focus_on_show = true;
    std::vector<std::string> init_scripts;  // top frame, document start
};

// Every request answers an error text or nothing.
using WinErr = std::optional<std::string>;

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual WinErr show() = 0;
    virtual WinErr hide() = 0;
    virtual WinErr set_focus() = 0;
    virtual WinErr unminimize() = 0;
    virtual WinErr set_size(double logical_w, double logical_h) = 0;
    virtual WinErr set_position(int physical_x, int physical_y) = 0;
    virtual WinErr set_visible_on_all_workspaces(bool on) = 0;
    virtual WinErr set_always_on_top(bool on) = 0;
    virtual WinErr close() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_minimized() const = 0;
    virtual Size outer_size() const = 0;          // physical
    virtual Size inner_size() const = 0;          // physical
    virtual Position outer_position() const = 0;  // physical
    virtual double scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Events: to every window, or to the windows of one label. Callable from any thread.
    // Payloads keep their keys in insertion order.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;
    // Runs fn on the main thread (at once when already there is not guaranteed: it is queued).
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs fn on the main thread once at least `ms` milliseconds have passed. Callable from any thread.
    virtual void post_after(unsigned ms, std::function<void()> fn) = 0;
    // Runs blocking work on one of the app's worker threads (never the main thread). Callable from any thread.
    virtual void run_task(std::function<void()> fn) = 0;
    // Main thread only.
    virtual Window* window(std::string_view label) = 0;
    virtual Window* build_window(const WindowConfig& config, std::string* error) = 0;
    // Asks the main loop to stop; the exit handler then runs. Callable from any thread.
    virtual void exit(int code) = 0;
    // Like exit(0), and once the process has ended the program starts again with the same arguments.
    virtual void restart() = 0;
    // Clears the web views' stored data (cookies, local storage, caches). done gets an error text or none.
    virtual void clear_website_data(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace wyk::fw
