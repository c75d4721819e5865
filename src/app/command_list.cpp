/*
 * Declares the commands of the shell by name, each with the arguments it takes. The list is built
 * on the first request and then shared by reference, so callers see one constant table. Plain
 * arguments use the framework's ready-made kinds, while the meeting card brings its own check,
 * which also rewrites the value into one form.
 */
#include "command_list.h"

#include "lib/desktop/window_commands.h"

namespace wyk {

namespace {

using json = nlohmann::json;
namespace arg = fw::arg;

// The meeting card's payload: an object, or the array of its four fields in their order.
fw::ArgSpec meeting_card_payload() {
    // The second string only describes the accepted types; the function below does the actual
    // check. The two have to be changed together.
    return arg::custom("payload",
                       "{ recap_id: string; title?: string | null; starts_at_iso?: string | null; meeting_url?: "
                       "string | null } | [string, string | null, string | null, string | null]",
                       [](const json& in, json& out) -> std::optional<std::string> {
                           MeetingCardPayload p;
                           std::string reason;
                           // A returned string is the reason for refusing the value; nullopt means
                           // it was accepted and out is filled.
                           if (!meeting_card_payload_from_json(in, p, reason)) return reason;
                           // Writing the parsed payload back means that the object and the array
                           // form leave here in the same shape.
                           out = meeting_card_payload_to_json(p);
                           return std::nullopt;
                       });
}

// An entry with a name alone takes no arguments. Argument names are part of the interface to the
// caller, so renaming one here breaks calls that still use the old name.
std::vector<fw::CommandSpec> make_specs() {
    return {
        // Application and backend
        {"get_app_version"},
        {"get_platform"},
        {"get_backend_url"},
        {"get_backend_token"},
        {"restart_app"},
        // Files
        {"read_file_base64", {arg::text("path")}},
        {"open_path", {arg::text("path")}},
        {"reveal_path_in_finder", {arg::text("path")}},
        {"generate_file_thumbnail", {arg::text("path"), arg::u32("size")}},
        {"capture_screen"},
        // Windows
        {"show_quick_chat"},
        {"hide_quick_chat"},
        {"show_chat_cards"},
        {"hide_chat_cards"},
        {"resize_chat_cards", {arg::number("width"), arg::number("height")}},
        {"show_meeting_card", {meeting_card_payload()}},
        {"hide_meeting_card"},
        {"show_main_window", {arg::opt_text("conversationId")}},
        {"set_suppress_blur_hide", {arg::boolean("value")}},
        // Shortcuts
        {"set_global_shortcut", {arg::text("accelerator")}},
        {"get_global_shortcut"},
        {"set_dictation_shortcut", {arg::text("accelerator")}},
        {"get_dictation_shortcut"},
        {"set_docs_search_shortcut", {arg::text("accelerator")}},
        {"get_docs_search_shortcut"},
        // Meeting capture
        {"start_meeting_capture",
         {arg::text("meetingId"), arg::opt_text("language"), arg::opt_text("micDeviceLabel"),
          arg::opt_boolean("aecEnabled")}},
        {"stop_meeting_capture"},
        {"pause_meeting_capture"},
        {"resume_meeting_capture"},
        {"capture_status"},
        {"retry_recap_capture", {arg::text("channel")}},
        // Backend supervision and diagnostics
        {"clear_webview_storage"},
        {"read_backend_startup_error"},
        {"append_probe_history", {arg::text("line")}},
        {"export_diagnostics"},
    };
}

}  // namespace

const std::vector<fw::CommandSpec>& shell_command_specs() {
    // A function-local static is initialised once, even with several threads calling, and the
    // reference stays valid until the program exits.
    static const std::vector<fw::CommandSpec> specs = make_specs();
    return specs;
}

}  // namespace wyk
