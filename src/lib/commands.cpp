#include "commands.h"

#include <cmath>
#include <limits>

namespace wyk {
namespace {

using json = nlohmann::json;
using K = ArgKind;

std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string expected(K k) {
    switch (k) {
        case K::Text: case K::OptText: return "a string";
        case K::Bool: case K::OptBool: return "a boolean";
        case K::Number: return "f64";
        case K::U32: return "u32";
        case K::MeetingCardPayload: return "struct MeetingCardPayload";
    }
    return "a value";
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"get_app_version", true, false, {}},
        {"get_platform", false, false, {}},
        {"get_backend_url", false, false, {}},
        {"get_backend_token", false, false, {}},
        {"restart_app", true, false, {}},
        {"read_file_base64", false, false, {{"path", K::Text}}},
        {"open_path", false, false, {{"path", K::Text}}},
        {"reveal_path_in_finder", false, false, {{"path", K::Text}}},
        {"generate_file_thumbnail", false, false, {{"path", K::Text}, {"size", K::U32}}},
        {"capture_screen", false, false, {}},
        {"show_quick_chat", true, false, {}},
        {"hide_quick_chat", true, false, {}},
        {"show_chat_cards", true, false, {}},
        {"hide_chat_cards", true, false, {}},
        {"resize_chat_cards", true, false, {{"width", K::Number}, {"height", K::Number}}},
        {"show_meeting_card", true, false, {{"payload", K::MeetingCardPayload}}},
        {"hide_meeting_card", true, false, {}},
        {"show_main_window", true, false, {{"conversationId", K::OptText}}},
        {"set_suppress_blur_hide", false, false, {{"value", K::Bool}}},
        {"set_global_shortcut", true, false, {{"accelerator", K::Text}}},
        {"get_global_shortcut", false, false, {}},
        {"set_dictation_shortcut", true, false, {{"accelerator", K::Text}}},
        {"get_dictation_shortcut", false, false, {}},
        {"set_docs_search_shortcut", true, false, {{"accelerator", K::Text}}},
        {"get_docs_search_shortcut", false, false, {}},
        {"start_meeting_capture", true, false,
         {{"meetingId", K::Text}, {"language", K::OptText}, {"micDeviceLabel", K::OptText}, {"aecEnabled", K::OptBool}}},
        {"stop_meeting_capture", false, false, {}},
        {"pause_meeting_capture", false, false, {}},
        {"resume_meeting_capture", false, false, {}},
        {"capture_status", false, false, {}},
        {"retry_recap_capture", false, false, {{"channel", K::Text}}},
        {"clear_webview_storage", true, true, {}},
        {"read_backend_startup_error", true, true, {}},
        {"append_probe_history", true, true, {{"line", K::Text}}},
        {"export_diagnostics", true, true, {}},
    };
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (auto& c : command_table())
        if (c.name == name) return &c;
    return nullptr;
}

std::variant<std::vector<json>, std::string> read_command_args(const CommandSpec& spec, const json& payload) {
    std::vector<json> out;
    for (auto& a : spec.args) {
        auto fail = [&](const std::string& reason) {
            return "invalid args `" + std::string(a.key) + "` for command `" + std::string(spec.name) + "`: " + reason;
        };
        bool present = payload.is_object() && payload.contains(a.key);
        const json& v = present ? payload[std::string(a.key)] : json();
        bool optional = a.kind == K::OptText || a.kind == K::OptBool;
        if (!present && !optional)
            return fail("command " + std::string(spec.name) + " missing required key " + std::string(a.key));
        if (optional && v.is_null()) {
            out.emplace_back(nullptr);
            continue;
        }
        bool ok = false;
        switch (a.kind) {
            case K::Text: case K::OptText: ok = v.is_string(); break;
            case K::Bool: case K::OptBool: ok = v.is_boolean(); break;
            case K::Number: ok = v.is_number(); break;
            case K::MeetingCardPayload: ok = v.is_object(); break;
            case K::U32:
                if (v.is_number_integer()) {
                    bool in_range = v.is_number_unsigned()
                                        ? v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
                                        : v.get<int64_t>() >= 0 && v.get<int64_t>() <= std::numeric_limits<uint32_t>::max();
                    if (!in_range) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
                    ok = true;
                }
                break;
        }
        if (!ok) return fail("invalid type: " + describe(v) + ", expected " + expected(a.kind));
        out.push_back(a.kind == K::Number ? json(v.get<double>()) : v);
    }
    return out;
}

}  // namespace wyk
