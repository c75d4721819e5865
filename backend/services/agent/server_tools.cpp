// The tools of the connected tool servers, offered to the agent besides its own: a call goes to its server
// (within a time limit, ended by Stop), and what comes back is bounded text, pictures as image markers.
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/tool_servers.h"

namespace wyk::backend::agent {

namespace {

constexpr auto kCallLimit = std::chrono::seconds(120);
constexpr size_t kMaxText = 200 * 1024;
constexpr size_t kMaxImages = 4;
constexpr size_t kMaxImageBase64 = 2 * 1024 * 1024;

bool shown_image_type(const std::string& type) {
    return type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp";
}

// The result of a call as the page and the model read it: its content items in order (text as it is,
// pictures as image markers for the page and a short note for the model), or its structured content.
ToolResult result_of_call(const json& result) {
    std::string text, for_model;
    size_t images = 0, text_bytes = 0;
    // text counts against its own bound, so a cut never falls inside a picture
    auto add = [&](const std::string& both) {
        if (text_bytes >= kMaxText) return;
        std::string piece = bounded_output(both, kMaxText - text_bytes);
        text_bytes += piece.size();
        if (!text.empty()) text += "\n";
        if (!for_model.empty()) for_model += "\n";
        text += piece;
        for_model += piece;
    };
    const json content = result.value("content", json());
    if (content.is_array()) {
        for (const auto& item : content) {
            if (!item.is_object()) continue;
            std::string type = text_member(item, "type");
            if (type == "text") {
                add(text_member(item, "text"));
            } else if (type == "image") {
                std::string mime = text_member(item, "mimeType"), data = text_member(item, "data");
                auto bytes = data.size() <= kMaxImageBase64 ? from_base64(data) : std::nullopt;
                std::string note = "[picture " + (mime.empty() ? std::string("of unknown type") : mime) +
                                   (bytes ? ", " + std::to_string(bytes->size()) + " bytes]" : "]");
                if (images < kMaxImages && shown_image_type(mime) && bytes) {
                    ++images;
                    if (!text.empty()) text += "\n";
                    if (!for_model.empty()) for_model += "\n";
                    text += "📷IMAGE:data:" + mime + ";base64," + data;
                    for_model += note;
                } else {
                    add(note + " (not shown)");
                }
            } else if (type == "audio") {
                add("[audio " + text_member(item, "mimeType") + ", not played]");
            } else if (type == "resource_link") {
                std::string name = text_member(item, "name");
                add((name.empty() ? std::string() : name + ": ") + text_member(item, "uri"));
            } else if (type == "resource") {
                const json res = item.value("resource", json::object());
                if (res.is_object() && res.contains("text") && res["text"].is_string())
                    add(text_member(res, "uri") + "\n" + res["text"].get<std::string>());
                else
                    add("[resource " + text_member(res, "uri") + "]");
            }
        }
    }
    if (text.empty() && result.contains("structuredContent")) add(result["structuredContent"].dump(2));
    ToolResult r;
    r.output = text;
    r.for_model = for_model;
    if (r.output.empty()) r.output = r.for_model = "(no output)";
    r.error = result.value("isError", false) == true;
    return r;
}

}  // namespace

void add_server_tools(App& app, std::vector<Tool>& tools) {
    auto servers = app.shared<ToolServers>();
    if (!servers) return;
    for (auto& t : servers->tools()) {
        std::string description = "[Tool server " + t.server + "] " + t.description;
        std::weak_ptr<ToolServers> weak = servers;
        tools.push_back({t.offered_name, description, t.schema, nullptr,
                         [weak, server = t.server, tool = t.tool](ToolContext& ctx, const json& args) {
                             auto live = weak.lock();
                             if (!live) return ToolResult::fail("The tool servers are not running");
                             std::string error;
                             auto result = live->call(server, tool, args, mcp::Clock::now() + kCallLimit,
                                                      [&ctx] { return ctx.stopped(); }, error);
                             if (!result) return ToolResult::fail(error);
                             return result_of_call(*result);
                         }});
    }
}

}  // namespace wyk::backend::agent
