// Speaking aloud: espeak-ng's voice streamed to the pages over /ws as it is sent (they play it as it comes), and
// kept in the answer as its audio marker under the stream's id, so the row offers the clip again without
// playing it a second time.
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/settings.h"
#include "services/speech_answer.h"

namespace wyk::backend::agent {

namespace {

constexpr size_t kMaxSpoken = 2000;  // about two minutes of speech

ToolResult loud_speaking(ToolContext& ctx, const json& args) {
    std::string text = trim(required_text_arg(args, "text", kMaxSpoken));
    if (text.empty()) return ToolResult::fail("Nothing to say");
    std::string language = text_arg(args, "language", 16).value_or(interface_in_french(ctx.app) ? "fr" : "en");
    if (ctx.stopped()) return ToolResult::fail("Stopped by the user");
    std::string why;
    auto spoken = speak_answer(ctx.app, text, language, &why);
    if (!spoken) return ToolResult::fail("Cannot speak: " + why);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", spoken->duration_ms / 1000.0);
    ToolResult r = ToolResult::ok(text + "\n🔊AUDIO:" + to_base64(spoken->mp3) + ":" + std::to_string(spoken->duration_ms) +
                                  ":" + spoken->stream_id + "🔊");
    r.for_model = "Said aloud (" + std::string(seconds) + " s): " + text;
    return r;
}

}  // namespace

void add_voice_tools(std::vector<Tool>& tools) {
    tools.push_back({"loud_speaking",
                     "Say a short text aloud to the user (it plays at once). Language: \"en\" or \"fr\"; the "
                     "interface's by default.",
                     {{"type", "object"},
                      {"properties", {{"text", {{"type", "string"}}}, {"language", {{"type", "string"}}}}},
                      {"required", {"text"}}},
                     nullptr, loud_speaking});
}

}  // namespace wyk::backend::agent
