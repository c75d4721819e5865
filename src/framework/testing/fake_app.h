/*
 * Stands in for the app and its windows, so a test can drive code step by step and then look at
 * what it did. Posted work and due timers meet in `posted` and run only when the test calls
 * `drain`; timers get there through `advance`. Tasks start on other threads without being asked,
 * so call `wait_tasks` before `drain` and `take_events` to see all they posted or emitted.
 */
#pragma once
// An in-memory AppHandle for tests: records events, runs posted work on demand, keeps fake windows.
// Timers run on a clock the test advances; tasks run on real worker threads the test can wait for.
#include "../app_handle.h"
#include "../task_runner.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace wyk::fw::testing {

// Setters change the public fields directly, and a test may set those fields by hand too. `close`
// and the two settings for workspaces and staying on top leave no entry in `log`.
class FakeWindow : public Window {
public:
    explicit FakeWindow(WindowConfig c) : config(std::move(c)), visible(config.visible) {
        // `scale` is still 1.0 here, as member initialisers run before the body; changing it later
        // leaves `size` alone until the next `set_size`.
        size = {static_cast<int>(config.width * scale), static_cast<int>(config.height * scale)};
    }
    const std::string& label() const override { return config.label; }
    WinErr show() override {
        visible = true;
        minimized = false;
        log.push_back("show");
        return {};
    }
    WinErr hide() override {
        visible = false;
        focused = false;
        log.push_back("hide");
        return {};
    }
    WinErr set_focus() override {
        focused = true;
        log.push_back("set_focus");
        return {};
    }
    WinErr unminimize() override {
        minimized = false;
        log.push_back("unminimize");
        return {};
    }
    WinErr set_size(double w, double h) override {
        // At scale 1.5 a size of 800 by 600 is kept as 1200 by 900; fractions are cut off.
        size = {static_cast<int>(w * scale), static_cast<int>(h * scale)};
        log.push_back("set_size");
        return {};
    }
    WinErr set_position(int x, int y) override {
        position = {x, y};
        log.push_back("set_position");
        return {};
    }
    WinErr set_visible_on_all_workspaces(bool) override { return {}; }
    WinErr set_always_on_top(bool on) override {
        config.always_on_top = on;
        return {};
    }
    WinErr close() override {
        // The object stays in the app's map, so old pointers remain valid, but `FakeApp::window`
        // no longer finds it.
        closed = true;
        visible = false;
        return {};
    }
    bool is_visible() const override { return visible; }
    bool is_focused() const override { return focused; }
    bool is_minimized() const override { return minimized; }
    Size outer_size() const override { return size; }
    Size inner_size() const override { return size; }
    Position outer_position() const override { return position; }
    double scale_factor() const override { return scale; }
    std::optional<Monitor> current_monitor() const override { return monitor; }
    std::optional<Monitor> primary_monitor() const override { return primary ? primary : monitor; }

    WindowConfig config;
    bool visible = false, focused = false, minimized = false, closed = false;
    double scale = 1.0;
    Size size;
    Position position;
    std::optional<Monitor> monitor = Monitor{0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0, "fake"};
    std::optional<Monitor> primary;
    std::vector<std::string> log;
};

class FakeApp : public AppHandle {
public:
    // `text` is the payload as the page receives it, keys in the order they were written.
    struct Event {
        std::string target;
        std::string name;
        nlohmann::json payload;
        std::string text;
    };
    // Tasks may still use this object, so they end before any member is destroyed. There is no
    // time limit: a task that never returns hangs the test.
    ~FakeApp() override { tasks.wait_idle(); }

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard l(mu);
        // `payload` sorts its keys while `text` keeps their order: for {"b":1,"a":2} only the text
        // starts with b.
        events.push_back({"*", std::string(event), nlohmann::json(payload), payload.dump()});
    }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard l(mu);
        events.push_back({std::string(label), std::string(event), nlohmann::json(payload), payload.dump()});
    }
    void post(std::function<void()> fn) override {
        std::lock_guard l(mu);
        posted.push_back(std::move(fn));
    }
    // True on worker threads too, so code that branches on it takes the main-thread path there.
    bool on_main_thread() const override { return true; }
    void post_after(unsigned ms, std::function<void()> fn) override {
        std::lock_guard l(mu);
        // At time 100 a delay of 50 is filed under 150. Timers due at the same time keep the order
        // in which they were added.
        timers.emplace(now_ms + ms, std::move(fn));
    }
    void run_task(std::function<void()> fn) override { tasks.run(std::move(fn)); }
    // Moves the fake clock on; timers that come due join the posted work in due order.
    void advance(unsigned ms) {
        std::lock_guard l(mu);
        now_ms += ms;
        // A timer due exactly now is included. One that a callback sets during `drain` counts from
        // the advanced clock and waits for another `advance`.
        while (!timers.empty() && timers.begin()->first <= now_ms) {
            posted.push_back(std::move(timers.begin()->second));
            timers.erase(timers.begin());
        }
    }
    // Waits until every task has finished.
    void wait_tasks() { tasks.wait_idle(); }
    // Runs queued main-thread work; returns how many ran.
    int drain() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                // The lock is dropped before `fn` runs so that it can post or emit. Work it posts
                // runs in this same drain, so a function that keeps reposting itself never lets
                // the loop end.
                std::lock_guard l(mu);
                if (posted.empty()) return n;
                fn = std::move(posted.front());
                posted.pop_front();
            }
            fn();
            ++n;
        }
    }
    Window* window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        if (it == windows.end() || it->second->closed) return nullptr;
        return it->second.get();
    }
    Window* build_window(const WindowConfig& config, std::string* error) override {
        if (fail_build) {
            if (error) *error = "build failed";
            return nullptr;
        }
        auto w = std::make_unique<FakeWindow>(config);
        auto* raw = w.get();
        // Building a label again destroys the earlier window, and pointers to it go stale.
        windows[config.label] = std::move(w);
        built.push_back(config.label);
        return raw;
    }
    FakeWindow* fake(std::string_view label) { return static_cast<FakeWindow*>(window(label)); }
    // Only recorded: the caller's code runs on after `exit` or `restart`.
    void exit(int code) override { exit_code = code; }
    void restart() override {
        restarted = true;
        exit_code = 0;
    }
    void clear_website_data(std::function<void(std::optional<std::string>)> done) override { done(clear_error); }
    std::vector<Event> take_events() {
        std::lock_guard l(mu);
        auto e = std::move(events);
        events.clear();
        return e;
    }

    // Taken for the events, posted work, timers and clock. The windows and the recorded results
    // are used without it, so keep those on the test's thread.
    std::mutex mu;
    std::vector<Event> events;
    std::deque<std::function<void()>> posted;
    std::multimap<uint64_t, std::function<void()>> timers;
    uint64_t now_ms = 0;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::vector<std::string> built;
    bool fail_build = false;
    std::optional<int> exit_code;
    bool restarted = false;
    std::optional<std::string> clear_error;
    TaskRunner tasks;  // last, so it goes first: no task outlives the fake
};

}  // namespace wyk::fw::testing
