// The interface's own forms: questions the user answers in the conversation, and the plan the agent follows
// (shown in the plan panel; with "Require plan approval" on, the first plan of a turn waits for the user).
#include "core/text.h"
#include "services/agent/tool.h"
#include "services/settings.h"

namespace wyk::backend::agent {

using namespace std::chrono_literals;

namespace {

// Both tools here put the user in the middle of a turn by blocking in ctx.wait_answer under an id
// until a reply or the time limit comes. ask_user_input checks its form and waits under the call's
// own id. plan first renders its steps through plan_text, then waits under a fresh random id only
// when approval is required and the turn's memory does not already record one. That memory is what
// lets later updates of the plan pass without asking. Bad plan arguments leave as a thrown
// ToolError, while the other failures are returned as failed results.
constexpr auto kAnswerWait = std::chrono::minutes(30);
constexpr size_t kMaxQuestions = 10;
constexpr size_t kMaxSteps = 50;

// The whole form is checked before the wait begins, so a malformed call fails at once instead of
// holding the turn for up to half an hour. Only the question text is checked; "type" and "options"
// are passed over here.
ToolResult ask_user_input(ToolContext& ctx, const json& args) {
    auto it = args.find("questions");
    if (it == args.end() || !it->is_array() || it->empty()) return ToolResult::fail("The argument \"questions\" must be a non-empty list");
    if (it->size() > kMaxQuestions) return ToolResult::fail("At most " + std::to_string(kMaxQuestions) + " questions at once");
    for (const auto& q : *it)
        if (!q.is_object() || !q.contains("question") || !q["question"].is_string())
            return ToolResult::fail("Each question needs a \"question\" text");
    // the form was announced with the call; the page answers with the call's id
    auto answer = ctx.wait_answer(ctx.call_id, kAnswerWait);
    // An empty result covers both a stop and a wait that ran out, so ctx.stopped() is asked
    // afterwards to tell the two apart.
    if (!answer) return ToolResult::fail(ctx.stopped() ? "Stopped by the user" : "No answer arrived");
    std::string text = answer->value("answer", "");
    // A reply that arrives with empty or missing text is still a success; the model reads "(no
    // answer)" rather than an empty output.
    return ToolResult::ok(text.empty() ? "(no answer)" : bounded_output(text, 20000));
}

// Any status not named here gets the open circle, which is also the mark of "pending".
const char* mark_of(const std::string& status) {
    if (status == "done") return "✓";
    if (status == "in_progress") return "◉";
    if (status == "skipped") return "-";
    return "○";
}

// The plan as the plan panel reads it: "Plan: title", then "✓ 1. [done] step — note" lines.
std::string plan_text(const json& args) {
    std::string title = trim(text_arg(args, "title", 300).value_or(""));
    auto steps = args.find("steps");
    if (steps == args.end() || !steps->is_array() || steps->empty()) throw ToolError("The argument \"steps\" must be a non-empty list");
    if (steps->size() > kMaxSteps) throw ToolError("At most " + std::to_string(kMaxSteps) + " steps");
    // A missing or blank title is replaced, so the first line then reads "Plan: Plan".
    std::string out = "Plan: " + (title.empty() ? std::string("Plan") : title);
    size_t n = 0;
    // A step may be a bare string, which is then a pending step without a note, or an object. An
    // entry of another type leaves the description empty and is refused below.
    for (const auto& s : *steps) {
        std::string description, status = "pending", note;
        if (s.is_string()) {
            description = s.get<std::string>();
        } else if (s.is_object()) {
            // "description" wins over "step", which is accepted as a second name for the same
            // text.
            description = text_arg(s, "description", 500).value_or(text_arg(s, "step", 500).value_or(""));
            status = text_arg(s, "status", 20).value_or("pending");
            note = text_arg(s, "note", 500).value_or("");
        }
        // one line each: a line break would end the step early
        for (auto* t : {&description, &note})
            for (auto& c : *t)
                if (c == '\n' || c == '\r') c = ' ';
        // Trimming comes after the line breaks became spaces, so a description made only of line
        // breaks ends up empty and is refused.
        description = trim(description);
        if (description.empty()) throw ToolError("Each step needs a description");
        // An unknown status is rewritten before the line is built, so the mark and the bracketed
        // word agree: "finished" gives "○ 1. [pending] …".
        if (status != "done" && status != "in_progress" && status != "pending" && status != "skipped") status = "pending";
        out += "\n" + std::string(mark_of(status)) + " " + std::to_string(++n) + ". [" + status + "] " + description;
        if (!trim(note).empty()) out += " — " + trim(note);
    }
    return out;
}

ToolResult plan(ToolContext& ctx, const json& args) {
    std::string text = plan_text(args);
    json& memory = ctx.turn_memory();
    // The text is already built here, so an invalid plan throws before the user is bothered.
    // Without required approval, or once the turn holds one, the call is a plain update.
    if (!plan_needs_approval(ctx.app) || memory.value("plan_approved", false)) return ToolResult::ok(text);
    std::string approval = random_hex(16);
    // The id is registered before the page hears of it; the other order would leave a moment in
    // which a quick reply names an id nobody expects.
    ctx.expect(approval, AnswerKind::plan);
    ctx.broadcast("plan_approval_request", {{"approval_id", approval},
                                            {"plan", text},
                                            {"title", trim(text_arg(args, "title", 300).value_or(""))},
                                            {"conversation_id", ctx.conversation_id}});
    auto decision = ctx.wait_answer(approval, kAnswerWait);
    // This goes out for every outcome of the wait. "success" says only that a decision arrived, so
    // a rejection also carries true.
    ctx.broadcast("plan_approval_result", {{"approval_id", approval}, {"success", decision.has_value()}});
    if (!decision) return ToolResult::fail(ctx.stopped() ? "Stopped by the user" : "No decision arrived; the plan was not approved");
    // A decision without an "approved" member counts as a rejection.
    if (!decision->value("approved", false)) return ToolResult::fail("denied by the user: the plan was rejected");
    // memory is a reference into the turn's memory, so this outlasts the call. It is set on
    // approval alone, so a revised plan after a rejection asks again.
    memory["plan_approved"] = true;
    return ToolResult::ok(text + "\nThe user approved this plan.");
}

}  // namespace

void add_form_tools(std::vector<Tool>& tools) {
    json option = {{"type", "string"}};
    Tool ask{"ask_user_input",
             "Ask the user one or more questions in a form and wait for the answers. Types: text_input, "
             "single_select, multi_select (with options).",
             {{"type", "object"},
              {"properties",
               {{"questions",
                 {{"type", "array"},
                  {"items",
                   {{"type", "object"},
                    {"properties",
                     {{"id", {{"type", "string"}}},
                      {"question", {{"type", "string"}}},
                      {"type", {{"type", "string"}, {"enum", {"text_input", "single_select", "multi_select"}}}},
                      {"options", {{"type", "array"}, {"items", option}}}}},
                    {"required", {"question"}}}}}}}},
              {"required", {"questions"}}},
             nullptr,
             ask_user_input};
    ask.answered_by_page = true;
    tools.push_back(std::move(ask));
    // The null member is where execute_terminal puts its approval check. plan leaves it empty
    // because its own handler asks, depending on the turn's memory.
    tools.push_back(
        {"plan",
         "Show the plan of a multi-step task and update it as steps progress (call it again with new statuses). The "
         "user may have to approve the first plan before you go on.",
         {{"type", "object"},
          {"properties",
           {{"title", {{"type", "string"}}},
            {"steps",
             {{"type", "array"},
              {"items",
               {{"type", "object"},
                {"properties",
                 {{"description", {{"type", "string"}}},
                  {"status", {{"type", "string"}, {"enum", {"pending", "in_progress", "done", "skipped"}}}},
                  {"note", {{"type", "string"}}}}},
                {"required", {"description"}}}}}}}},
          {"required", {"title", "steps"}}},
         nullptr,
         plan});
}

}  // namespace wyk::backend::agent
