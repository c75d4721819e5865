/*
 * Decides where page navigations may go, turns a page's message text into JSON, routes invocations
 * to handlers and converts window arguments into bounded whole numbers. An invocation passes
 * through dispatch_invocation to route, which either hands it to a handler or answers the refusal
 * itself through inv.reply. JSON exceptions thrown on that path become the page's error. The only
 * shared state is a start time and two environment switches, all fixed during static
 * initialisation.
 */
#include "app_core.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace wyk::fw {

using json = nlohmann::json;

bool is_our_page(std::string_view uri) {
    return uri.starts_with(kOrigin) && uri.size() > std::strlen(kOrigin) && uri[std::strlen(kOrigin)] == '/';
}

NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture, bool link_clicked) {
    if (is_our_page(uri)) return NavigationVerdict::Allow;
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    // about: pages have no answer to stop them at. A frame's srcdoc document is one (the canvas falls back
    // to it); a top frame that gets there is taken back to its page.
    if (lower(uri.substr(0, 6)) == "about:") {
        // The query and fragment are cut off before comparing, so "about:srcdoc?a#b" still counts
        // as srcdoc. With neither present, find_first_of gives npos and the whole rest is kept.
        std::string_view page = uri.substr(6);
        page = page.substr(0, page.find_first_of("?#"));
        return lower(page) == "srcdoc" ? NavigationVerdict::FramesOnly : NavigationVerdict::Refuse;
    }
    // Both conditions are needed: a navigation by script, even during a user gesture, must not
    // open the system browser.
    if (user_gesture && link_clicked) return NavigationVerdict::OpenOutside;
    return NavigationVerdict::FramesOnly;
}

PageMessage parse_page_message(const std::string& text) {
    // One open object or array. The stack of these mirrors the parser's nesting, because the
    // parsed object holds one value per key and repeats show only in the events.
    struct Frame {
        bool object;
        std::vector<std::string> path;  // keys from the top ("[]" for an array element)
        std::string last_key;
        std::set<std::string> keys;
    };
    std::vector<Frame> frames;
    PageMessage out;
    // The new path is built from the parent before the push. For {"args":{"req":{"a":1,"a":2}}}
    // the paths are [], ["args"] and ["args","req"], so the second "a" is recorded as req -> a.
    auto open = [&](bool object) {
        std::vector<std::string> path;
        if (!frames.empty()) {
            path = frames.back().path;
            path.push_back(frames.back().object ? frames.back().last_key : "[]");
        }
        frames.push_back({object, std::move(path), {}, {}});
    };
    auto callback = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open(true); break;
            case json::parse_event_t::array_start: open(false); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case json::parse_event_t::key:
                if (!frames.empty() && parsed.is_string()) {
                    Frame& f = frames.back();
                    f.last_key = parsed.get<std::string>();
                    // The insert must run first, since it records every key. A path of exactly two
                    // steps leaves out deeper objects and the keys of "args" itself; emplace keeps
                    // the first repeat for each argument.
                    if (!f.keys.insert(f.last_key).second && f.path.size() == 2 && f.path[0] == "args")
                        out.repeated_keys.emplace(f.path[1], f.last_key);
                }
                break;
            case json::parse_event_t::value: break;
        }
        // Returning false would drop the value from the result.
        return true;
    };
    out.json = json::parse(text, callback, false);
    // Repeats collected before a syntax error belong to no usable message.
    if (out.json.is_discarded()) out.repeated_keys.clear();
    return out;
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        // getrandom may fill less than asked, so each pass continues after the bytes already
        // received.
        ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Read as unsigned so the shift cannot give a negative index; byte 0xAF becomes "af".
    for (unsigned char c : raw) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

void log_line(const std::string& s) {
    std::string l = s + "\n";
    (void)!::write(2, l.data(), l.size());
}

namespace {
// Taken while the program's statics are set up, just after the loader has run.
const auto kProcessClock = std::chrono::steady_clock::now();
// Presence alone switches it on, so an empty value or "0" counts too.
const bool kMarksOn = std::getenv("WYK_BENCH_STARTUP") != nullptr;
const bool kInvokeTraceOn = std::getenv("WYK_BENCH_INVOKE") != nullptr;
}  // namespace

bool invoke_trace_on() { return kInvokeTraceOn; }

void invoke_trace_call(std::string_view label, std::string_view command, std::int64_t in_us, std::int64_t out_us) {
    log_line("[WYK] bench: call " + std::string(label) + " " + std::string(command) + " " + std::to_string(in_us) + " " +
             std::to_string(out_us));
}

void invoke_trace_busy(std::int64_t from_us, std::int64_t long_us) {
    log_line("[WYK] bench: busy " + std::to_string(from_us) + " " + std::to_string(long_us));
}

void startup_mark(std::string_view phase) {
    if (!kMarksOn) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kProcessClock).count();
    char head[48];
    std::snprintf(head, sizeof head, "[WYK] bench: mark %.1f ms ", ms);
    log_line(head + std::string(phase));
}

namespace {

void route(const AppOptions& opt, const PluginTable& plugins, Invocation& inv, bool local) {
    if (inv.name.starts_with("plugin:")) {
        // Permission is asked before the lookup, so a refused command gets the refusal even when
        // no handler is registered.
        if (opt.permission) {
            if (auto refusal = opt.permission(inv.name, inv.window_label, local)) {
                inv.reply.err(*refusal);
                return;
            }
        }
        auto it = plugins.find(inv.name);
        if (it == plugins.end()) {
            inv.reply.err(inv.name + " is not supported on this platform");
            return;
        }
        it->second(inv);
        return;
    }
    // The application's own commands need one of our pages, like the framework's.
    if (!local) {
        inv.reply.err("Command " + inv.name + " not allowed by ACL");
        return;
    }
    // A false result from the command callback means it did not know the name.
    if (!opt.commands || !opt.commands(inv)) inv.reply.err("Command " + inv.name + " not found");
}

}  // namespace

void dispatch_invocation(const AppOptions& opt, const PluginTable& plugins, Invocation& inv, bool local) {
    // A handler reading an argument of the wrong kind throws: the page gets the error, the shell keeps running.
    try {
        route(opt, plugins, inv, local);
    } catch (const json::exception& e) {
        inv.reply.err("invalid args for command " + inv.name + ": " + e.what());
    }
}

json plugin_names(const PluginTable& plugins) {
    json out = json::array();
    for (const auto& [key, h] : plugins) {
        std::string name = key.substr(7, key.find('|') - 7);
        // The map is sorted, so keys sharing a "plugin:<name>|" prefix are neighbours and
        // comparing with the last name is enough to drop duplicates.
        if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
}

bool valid_event_name(const json& e) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty()) return false;
    for (char c : e.get_ref<const std::string&>()) {
        // Explicit ASCII ranges keep the locale out of it; bytes of non-ASCII UTF-8 characters
        // fail.
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

bool read_pair(const json& args, const char* key, const char* a, const char* b, double& x, double& y, bool& physical) {
    json v = args.value(key, json());
    if (v.is_object() && v.contains("data")) {
        // In this form a missing type reads as Logical and overwrites the caller's value.
        physical = v.value("type", std::string("Logical")) == "Physical";
        // Assignment takes its operand by value, so the child is copied before v is replaced.
        v = v["data"];
    } else if (v.is_object() && (v.contains("Logical") || v.contains("Physical"))) {
        physical = v.contains("Physical");
        v = physical ? v["Physical"] : v["Logical"];
    }
    // v is a local, non-const copy: indexing a missing key adds a null, which fails the number
    // test instead of throwing.
    if (!v.is_object() || !v[a].is_number() || !v[b].is_number()) return false;
    x = v[a].get<double>();
    y = v[b].get<double>();
    // x and y are already written here, so callers must check the result before using them.
    return std::isfinite(x) && std::isfinite(y);
}

Size max_window_size(const std::optional<Monitor>& m) {
    constexpr double kMax = 16384;
    // A 1366-pixel side at scale 1.25 gives 1092.8, floored to 1092 so the window still fits. A
    // work area under one logical pixel is treated as unknown and gives 16384.
    auto side = [&](int physical) {
        const double s = m && m->scale > 0 ? m->scale : 1.0;
        const double logical = m ? std::floor(physical / s) : kMax;
        return static_cast<int>(logical >= 1 ? std::min(logical, kMax) : kMax);
    };
    return {side(m ? m->work_width : 0), side(m ? m->work_height : 0)};
}

int to_window_size(double v, int limit) {
    // The limit is raised to at least 1 because std::clamp needs its bounds in order. With limit
    // 1280, 1500.7 becomes 1280 and 799.5 becomes 800.
    const double top = std::clamp(static_cast<double>(limit), 1.0, 16384.0);
    return static_cast<int>(std::lround(std::clamp(v, 1.0, top)));
}

SizeLimits size_limits(const WindowConfig& config, Size size) {
    if (!config.resizable) return {size, size};
    // One configured side alone sets no minimum at all. Fractions are cut off: 400.9 becomes 400.
    if (config.min_width && config.min_height)
        return {Size{static_cast<int>(*config.min_width), static_cast<int>(*config.min_height)}, std::nullopt};
    return {};
}

// Clamping before rounding keeps the cast in range; 70000 becomes 32767.
int to_window_position(double v) { return static_cast<int>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

json size_json(Size s) { return json{{"width", s.width}, {"height", s.height}}; }

json monitor_json(const std::optional<Monitor>& m) {
    if (!m) return nullptr;
    return json{{"name", m->name},
                {"size", {{"width", m->width}, {"height", m->height}}},
                {"position", {{"x", m->x}, {"y", m->y}}},
                {"workArea",
                 {{"position", {{"x", m->work_x}, {"y", m->work_y}}},
                  {"size", {{"width", m->work_width}, {"height", m->work_height}}}}},
                {"scaleFactor", m->scale}};
}

}  // namespace wyk::fw
