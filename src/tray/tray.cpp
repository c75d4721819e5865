/*
 * Keeps the tray icon in step with the backend's running status and turns menu choices and clicks
 * into window actions. The poller fetches a status on its own thread and posts it to the main
 * loop, where refresh_tray compares its signature with the last one and rebuilds the menu only on
 * a change. The ids that build_tray_menu writes are the ones on_tray_menu_event matches, so they
 * must change together. The icon and the last signature are globals under separate mutexes. Until
 * init_tray_with has stored an icon, refreshing does nothing.
 */
#include "tray.h"

#include "lib/backend_info.h"
#include "lib/desktop/main_window.h"
#include "lib/desktop/window_commands.h"
#include "lib/log.h"
#include "lib/state.h"

#include "platform/loopback_http.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace wyk::tray {
namespace {

// Guards only the pointer. Calls into the host are made after the lock is released.
std::mutex icon_mu;
std::shared_ptr<TrayHost> TRAY_ICON;
std::mutex signature_mu;
// Empty until the first refresh, which therefore always sets the menu, even for an empty status.
std::optional<std::string> TRAY_SIGNATURE;

// Returns a shared copy, so the icon stays alive for the caller even if the global is reset
// meanwhile.
std::shared_ptr<TrayHost> tray_icon() {
    std::lock_guard l(icon_mu);
    return TRAY_ICON;
}

MenuEntry item(std::string id, std::string text, bool enabled = true) {
    return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), enabled, {}};
}
MenuEntry separator() { return MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}}; }

// Halves round away from zero and NaN becomes 0. The limits are checked first because converting
// an out-of-range double to an integer is undefined behaviour.
int32_t round_i32(double v) {
    v = std::round(v);
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The physical size is unsigned, so it is capped at the int32 maximum before the cast could turn
// it negative.
int32_t size_i32(double v, double scale) {
    const uint32_t u = to_physical_size(v, scale);
    return static_cast<int32_t>(std::min<uint32_t>(u, std::numeric_limits<int32_t>::max()));
}

// Stores the icon's rectangle as the anchor in physical pixels. When the host reports none, the
// previous anchor stays in place.
void remember_tray_rect(fw::AppHandle& app, TrayHost& host) {
    auto r = host.rect();
    if (!r) return;
    double scale = 1.0;
    if (auto* w = app.window("chat-cards")) scale = window_scale_factor(*w);
    // A missing window leaves the scale at 1, and an unusable factor falls back to it.
    if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
    const double k = r->logical ? scale : 1.0;
    store_tray_anchor(round_i32(r->x * k), round_i32(r->y * k), size_i32(r->width, k), size_i32(r->height, k));
}

// On a transport failure only error is set. On a status of 400 or more all three fields are
// filled, so callers need to test only error.
struct Answer {
    long status = 0;
    std::string body;
    std::optional<std::string> error;  // transport failure or status >= 400
};

Answer request(const std::string& url, bool post, long total_timeout_ms) {
    platform::HttpRequest req;
    req.url = url;
    req.headers.push_back("X-WYK-Token: " + get_backend_token());
    if (post) {
        req.headers.push_back("Content-Type: application/json");
        req.post = "{}";
    }
    // The connect limit counts within the total, so a total of 2000 leaves at least 1500 ms for
    // the answer.
    req.connect_timeout_ms = 500;
    req.total_timeout_ms = total_timeout_ms;
    auto r = platform::loopback_request(req);
    Answer a;
    if (r.error) {
        a.error = r.error;
        return a;
    }
    a.status = r.status;
    a.body = std::move(r.body);
    if (a.status >= 400) a.error = "HTTP status " + std::to_string(a.status) + " for url (" + url + ")";
    return a;
}

}  // namespace

std::string kind_symbol(const std::string& kind) {
    if (kind == "agent") return "\u25CF";
    if (kind == "task") return "\u25F7";
    if (kind == "sequence") return "\u00BB";
    return "\u00B7";
}

std::string item_label(const RunningItem& it) {
    std::string s = kind_symbol(it.kind) + " " + (it.title.empty() ? "(unnamed)" : it.title);
    if (!it.phase.empty()) s += " \u2014 " + it.phase;
    return s;
}

// JSON quoting keeps kind and id apart whatever characters they contain, which a plain separator
// would not.
std::string running_item_menu_id(const RunningItem& it) {
    return "running:" + nlohmann::json::array({it.kind, it.id}).dump();
}

TrayMenu build_tray_menu(const RunningStatus& status) {
    MenuEntry sub{MenuEntry::Kind::Submenu, "", "Running (" + std::to_string(status.running.size()) + ")", true, {}};
    if (status.running.empty()) {
        // Disabled, and "none" is not valid JSON, so the menu handler would ignore this id as
        // well.
        sub.children.push_back(item("running:none", "Nothing running", false));
    } else {
        for (const auto& it : status.running) sub.children.push_back(item(running_item_menu_id(it), item_label(it)));
    }
    const uint32_t scripts = status.counts.scripts;
    TrayMenu menu;
    menu.push_back(item("header", "WYK", false));
    menu.push_back(separator());
    menu.push_back(std::move(sub));
    menu.push_back(item("stop-scripts",
                        scripts ? "Stop all scripts (" + std::to_string(scripts) + ")" : "Stop all scripts",
                        scripts != 0));
    menu.push_back(separator());
    menu.push_back(item("open-main", "Open WYK"));
    menu.push_back(item("quick-chat", "Quick Chat"));
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit WYK"));
    return menu;
}

// Holds what the menu and tooltip depend on, in list order, so reordering items also counts as a
// change. The other counts are left out because they are not displayed. A new value shown in the
// menu must be added here, or the menu would go stale when only that value changes.
std::string tray_signature(const RunningStatus& status) {
    std::string s = "scripts=" + std::to_string(status.counts.scripts) + "\n";
    for (size_t i = 0; i < status.running.size(); ++i) {
        const auto& it = status.running[i];
        if (i) s += "\n";
        s += it.kind + "|" + it.id + "|" + it.title + "|" + it.phase;
    }
    return s;
}

std::string tray_tooltip(const RunningStatus& status) {
    if (status.running.empty()) return "WYK \u2014 idle";
    return "WYK \u2014 " + std::to_string(status.running.size()) + " running";
}

// If the factory returns null nothing is stored and its error text, or a general one, is returned.
// No signature is recorded, so the first refresh replaces this initial menu.
CmdResult init_tray_with(fw::AppHandle& app, const TrayHostFactory& factory, bool start_poller) {
    const TrayMenu menu = build_tray_menu(RunningStatus{});
    std::string error;
    std::unique_ptr<TrayHost> host = factory(menu, "WYK", &error);
    if (!host) return CmdResult::err(error.empty() ? "tray icon could not be created" : error);
    std::shared_ptr<TrayHost> shared(std::move(host));
    {
        std::lock_guard l(icon_mu);
        TRAY_ICON = shared;
    }
    remember_tray_rect(app, *shared);
    set_tray_rect_source(current_tray_rect);
    // The detached thread keeps a reference to app, which must therefore outlive the poller.
    if (start_poller) std::thread([&app] { tray_status_poller(app); }).detach();
    return CmdResult::ok();
}

std::optional<std::string> refresh_tray(fw::AppHandle& app, const RunningStatus& status) {
    auto host = tray_icon();
    if (!host) return std::nullopt;
    // Comes before the signature check, so a moved icon updates the anchor even when the status is
    // unchanged.
    remember_tray_rect(app, *host);
    std::string sig = tray_signature(status);
    {
        std::lock_guard l(signature_mu);
        if (TRAY_SIGNATURE == sig) return std::nullopt;
        // Stored before the host is called, so a refused menu is reported once and not tried again
        // until the status changes.
        TRAY_SIGNATURE = std::move(sig);
    }
    // A menu error returns early and leaves the tooltip as it was.
    if (auto e = host->set_menu(build_tray_menu(status))) return e;
    if (auto e = host->set_tooltip(tray_tooltip(status))) return e;
    return std::nullopt;
}

void on_tray_menu_event(fw::AppHandle& app, const std::string& id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "open-main") {
        ensure_main_window(app);
    } else if (id == "quick-chat") {
        (void)show_quick_chat(app);
    } else if (id == "stop-scripts") {
        // The request may take up to 5.5 seconds, so it goes through run_task instead of being
        // made in the handler. The port is read now and captured by value.
        const uint16_t port = BACKEND_PORT.get();
        app.run_task([port] { stop_scripts_thread(port); });
    } else if (id.rfind("running:", 0) == 0) {
        // Skips the 8 characters of "running:". With exceptions off, bad JSON gives a discarded
        // value, and the checks below ignore anything but an array of two strings.
        auto j = nlohmann::json::parse(id.substr(8), nullptr, false);
        if (j.is_discarded() || !j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) return;
        const std::string kind = j[0].get<std::string>();
        const std::string item_id = j[1].get<std::string>();
        ensure_main_window(app);
        (void)hide_quick_chat(app);
        if (kind == "chat") app.emit("wyk:focus-conversation", item_id);
    }
}

// A press and its release are separate events, so acting on the release alone handles a click
// once.
void on_tray_icon_event(fw::AppHandle& app, const IconEvent& e) {
    if (e.type == IconEvent::Type::Click && e.button == IconEvent::Button::Left && e.state == IconEvent::State::Up)
        ensure_main_window(app);
}

// Falls back to the stored anchor when the icon reports no rectangle. With no icon it returns
// nothing, even if an anchor is stored.
std::optional<TrayRect> current_tray_rect(fw::AppHandle& app) {
    auto host = tray_icon();
    if (!host) return std::nullopt;
    remember_tray_rect(app, *host);
    return stored_tray_anchor();
}

bool tray_shown() {
    auto host = tray_icon();
    return host && host->shown();
}

// The notice runs before exit. Closing any window other than "main" never quits.
void on_window_closed(fw::AppHandle& app, const std::string& label, const std::function<void()>& first_quit_notice) {
    if (label != "main" || tray_shown()) return;
    write_stderr_line("[WYK tray] no tray host: closing the main window quits");
    if (first_quit_notice) first_quit_notice();
    app.exit(0);
}

void reset_tray_for_tests() {
    set_tray_rect_source({});
    {
        std::lock_guard l(icon_mu);
        // May destroy the host while icon_mu is held, so a host's destructor must not call back
        // into tray_icon.
        TRAY_ICON.reset();
    }
    std::lock_guard l(signature_mu);
    TRAY_SIGNATURE.reset();
}

// A transport failure, a status of 400 or more and an unreadable body all give an empty result.
std::optional<RunningStatus> fetch_running_status(const std::string& url) {
    // 500 ms to connect, then 1.5 s for the answer.
    Answer a = request(url, false, 2000);
    if (a.error) return std::nullopt;
    return parse_running_status(a.body);
}

void stop_scripts_thread(uint16_t port) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/scripts/kill";
    Answer a = request(url, true, 5500);
    if (a.error)
        write_stderr_line("[WYK tray] stop-scripts failed: " + *a.error);
    else
        write_stderr_line("[WYK tray] stop-scripts -> " + a.body);
}

void tray_status_poller(fw::AppHandle& app) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Checked right after the sleep, so a shutdown begun during the wait ends the loop before
        // another request.
        if (SHUTTING_DOWN.get()) return;
        // Read again on each round, so a changed port is picked up.
        const uint16_t port = BACKEND_PORT.get();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/status/running";
        // A failed fetch counts as an empty status, so an unreachable backend shows as idle
        // instead of leaving old items in the menu.
        RunningStatus status = fetch_running_status(url).value_or(RunningStatus{});
        // Shared with the posted task, so a task that runs after the wait below has timed out
        // still has a valid promise to set.
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto result = done->get_future();
        // Posted because the host may be called only on the main thread. The result comes back
        // through the promise so that this thread can log it.
        app.post([&app, status = std::move(status), done] { done->set_value(refresh_tray(app, status)); });
        // The main loop may be gone at exit; never wait on it for long.
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) continue;
        if (auto err = result.get()) write_stderr_line("[WYK tray] Failed to apply status: " + *err);
    }
}

}  // namespace wyk::tray
