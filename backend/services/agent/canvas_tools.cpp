// The canvas panel: the agent opens it with a page of HTML or a deck of slides and changes it as it goes. The
// panel of every page follows the /ws canvas messages at once (the agent's own action in the user's turn); the
// answer keeps the canvas's state as a data part, which the conversation restores from.
#include "core/text.h"
#include "services/agent/tool.h"

namespace wyk::backend::agent {

namespace {

constexpr size_t kMaxContent = 512 * 1024;
constexpr size_t kMaxSlideContent = 64 * 1024;
// The refusal in add_slides spells this number out, so the two change together; canvas_update also
// derives its highest slide number, 49, from it.
constexpr size_t kMaxSlides = 50;

// An unknown layout is not refused but drawn as "default". The match is exact, so "Centered"
// becomes "default" too.
std::string layout_of(const json& slide) {
    std::string layout = text_member(slide, "layout");
    return layout == "centered" || layout == "split" ? layout : "default";
}

// Keeps just these three keys and drops others the model may add. Missing texts become "", so code
// that reads a stored slide finds each key present.
json checked_slide(const json& s) {
    if (!s.is_object()) throw ToolError("A slide is an object with a title and its HTML content");
    return {{"title", bounded_output(text_arg(s, "title", 1000).value_or(""), 1000)},
            {"content", text_arg(s, "content", kMaxSlideContent).value_or("")},
            {"layout", layout_of(s)}};
}

// The canvas of this turn (the last opened), kept with the answer.
json& canvas_of(ToolContext& ctx) {
    json& memory = ctx.turn_memory();
    // Reached by canvas_update when no canvas was opened in this answer: it then starts from an
    // empty open page, as the turn memory begins empty with each answer.
    if (!memory.contains("canvas"))
        memory["canvas"] = {{"is_open", true}, {"type", "html"}, {"title", ""}, {"content", ""},
                            {"slides", json::array()}, {"current_slide", 0}};
    // A reference into the turn memory, so changes made through it are kept without writing
    // anything back.
    return memory["canvas"];
}

// A canvas message to the pages, naming the conversation whose turn draws it (the page running that turn opens
// the panel: the agent's own action in the user's turn).
void tell(ToolContext& ctx, const std::string& type, json fields) {
    fields["conversation_id"] = ctx.conversation_id;
    ctx.broadcast(type, fields);
}

// Sends the whole state each time, not the change, under one fixed id. It is called last, when the
// canvas has its final form.
void keep(ToolContext& ctx, const json& canvas) { ctx.emit({{"type", "data-canvas"}, {"id", "canvas"}, {"data", canvas}}); }

// A slide is checked before it is stored and told to the pages, and the last one added becomes the
// one shown: two slides added to a deck of three get the indexes 3 and 4, and current_slide ends
// at 4.
void add_slides(ToolContext& ctx, json& canvas, const json& slides) {
    for (const auto& s : slides) {
        // Tested for each slide, as the deck may already hold some: with 49 there, one more fits
        // and a second is refused.
        if (canvas["slides"].size() >= kMaxSlides) throw ToolError("A deck holds at most 50 slides");
        json slide = checked_slide(s);
        canvas["slides"].push_back(slide);
        int index = static_cast<int>(canvas["slides"].size()) - 1;
        canvas["current_slide"] = index;
        tell(ctx, "canvas_add_slide", {{"slide", slide}, {"index", index}});
    }
}

ToolResult canvas_open(ToolContext& ctx, const json& args) {
    std::string title = trim(text_arg(args, "title", 300).value_or(""));
    std::string type = text_arg(args, "type", 20).value_or("html");
    if (type != "html" && type != "slides") return ToolResult::fail("The type is \"html\" or \"slides\"");
    auto content = text_arg(args, "content", kMaxContent);
    auto slides = args.find("slides");
    // The shape of the arguments is settled before canvas_of is touched, so a refusal up to here
    // leaves the earlier canvas as it was.
    if (slides != args.end() && !slides->is_null() && !slides->is_array()) return ToolResult::fail("\"slides\" is a list");
    json& canvas = canvas_of(ctx);
    // Assigning through the reference replaces the canvas in the turn memory, dropping the content
    // and slides of the one before.
    canvas = {{"is_open", true}, {"type", type}, {"title", title}, {"content", ""},
              {"slides", json::array()}, {"current_slide", 0}};
    // Told before the content and the slides, so that the panel is open when they reach it.
    tell(ctx, "canvas_open", {{"canvas_type", type}, {"title", title}});
    if (content && !content->empty()) {
        canvas["content"] = *content;
        tell(ctx, "canvas_update", {{"content", *content}});
    }
    if (slides != args.end() && slides->is_array()) add_slides(ctx, canvas, *slides);
    keep(ctx, canvas);
    std::string what = type == "slides" ? std::to_string(canvas["slides"].size()) + " slides"
                                        : std::to_string(canvas["content"].get_ref<const std::string&>().size()) + " bytes of HTML";
    return ToolResult::ok("The canvas \"" + (title.empty() ? std::string("Canvas") : title) + "\" is open (" + what + ")");
}

ToolResult canvas_update(ToolContext& ctx, const json& args) {
    auto content = text_arg(args, "content", kMaxContent);
    auto slide = args.find("slide");
    // This range only bounds the number; whether the slide exists is checked below, against the
    // deck as it is by then.
    auto navigate = integer_arg(args, "current_slide", 0, static_cast<long long>(kMaxSlides) - 1);
    // A null slide counts as not given, as models may send null for arguments they leave out.
    if (!content && (slide == args.end() || slide->is_null()) && !navigate)
        return ToolResult::fail("Give the new \"content\" (HTML), a \"slide\" to add, or the \"current_slide\" to show");
    json& canvas = canvas_of(ctx);
    // The three changes run in this order, so content together with a slide ends as type "slides".
    // Replacing the page leaves the slides in the state.
    if (content) {
        canvas["content"] = *content;
        canvas["type"] = "html";
        tell(ctx, "canvas_update", {{"content", *content}});
    }
    if (slide != args.end() && !slide->is_null()) {
        canvas["type"] = "slides";
        add_slides(ctx, canvas, json::array({*slide}));
    }
    if (navigate) {
        // Checked after a new slide has been added, so one call can add and show it: with three
        // slides in the deck, a "slide" and current_slide 3 pass, as the deck then holds four.
        if (*navigate >= static_cast<long long>(canvas["slides"].size())) return ToolResult::fail("No such slide");
        canvas["current_slide"] = *navigate;
        tell(ctx, "canvas_navigate", {{"slide", *navigate}});
    }
    canvas["is_open"] = true;
    keep(ctx, canvas);
    // Slides count from 0 in the arguments and from 1 in this sentence: current_slide 2 in a deck
    // of five reads "slide 3 of 5".
    return ToolResult::ok(canvas["type"] == "slides"
                              ? "The deck shows slide " + std::to_string(canvas["current_slide"].get<int>() + 1) + " of " +
                                    std::to_string(canvas["slides"].size())
                              : "The canvas shows the new page (" + std::to_string(canvas["content"].get_ref<const std::string&>().size()) +
                                    " bytes of HTML)");
}

}  // namespace

// The null before each handler is the approval hook: run_call starts these tools without asking
// the user. The schemas only guide the model, so the handlers check the arguments themselves.
void add_canvas_tools(std::vector<Tool>& tools) {
    // Shared by both tools, so a slide has the same shape when a deck is opened and when it is
    // extended.
    json slide = {{"type", "object"},
                  {"properties",
                   {{"title", {{"type", "string"}}},
                    {"content", {{"type", "string"}}},
                    {"layout", {{"type", "string"}, {"enum", {"default", "centered", "split"}}}}}}};
    tools.push_back({"canvas_open",
                     "Open the canvas panel beside the chat: one HTML page (type \"html\", with its content) or a deck of "
                     "slides (type \"slides\", each slide a title and HTML content).",
                     {{"type", "object"},
                      {"properties",
                       {{"title", {{"type", "string"}}},
                        {"type", {{"type", "string"}, {"enum", {"html", "slides"}}}},
                        {"content", {{"type", "string"}}},
                        {"slides", {{"type", "array"}, {"items", slide}}}}},
                      {"required", {"title"}}},
                     nullptr, canvas_open});
    tools.push_back({"canvas_update",
                     "Change the open canvas: replace its HTML page (\"content\"), add a slide (\"slide\") or show a "
                     "slide (\"current_slide\", from 0).",
                     {{"type", "object"},
                      {"properties",
                       {{"content", {{"type", "string"}}}, {"slide", slide}, {"current_slide", {{"type", "integer"}}}}}},
                     nullptr, canvas_update});
}

}  // namespace wyk::backend::agent
