// Small facts: the time, and the state of a git repository in the allowed folders.
#include <ctime>

#include "core/time.h"
#include "services/agent/tool.h"
#include "services/git_status.h"
#include "services/settings.h"

namespace wyk::backend::agent {

namespace {

// Answers two read-only questions as plain text for the model, with no state shared between them.
// The time comes from the local clock through localtime_r, which fills a caller's buffer instead
// of a static one that threads would share. The git answer confines the given path first, hands
// the folder to git_status with the allowed roots, and turns the returned JSON into a header line
// and one line for each listed file.
ToolResult get_current_time(ToolContext&, const json&) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%A %Y-%m-%d %H:%M:%S %z", &local);
    return ToolResult::ok(std::string(text) + " (" + timezone_name() + ")");
}

ToolResult git_status_tool(ToolContext& ctx, const json& args) {
    std::string given = text_arg(args, "path", kMaxPathBytes).value_or(".");
    // A missing path and an empty one both mean ".".
    auto folder = confined_path(ctx.app, given.empty() ? "." : given);
    json status;
    try {
        // Only this call's HttpError becomes a failed result; whatever confined_path throws above
        // passes on to the caller.
        status = git_status(folder, access_roots(ctx.app));
    } catch (const HttpError& e) {
        return ToolResult::fail(e.what());
    }
    if (!status.value("initialized", false)) return ToolResult::ok("Not a git repository: " + given);
    std::string out = "Repository " + shown_path(ctx.app, status.value("root", "")) + ", branch " +
                      (status.value("branch", "").empty() ? "(detached)" : status.value("branch", ""));
    int ahead = status.value("ahead", 0), behind = status.value("behind", 0);
    if (ahead || behind) out += ", " + std::to_string(ahead) + " ahead, " + std::to_string(behind) + " behind";
    const json& files = status["files"];
    if (!files.is_array() || files.empty()) return ToolResult::ok(out + "\nNothing to commit, working tree clean");
    out += "\n";
    size_t n = 0;
    for (const auto& f : files) {
        // The counter rises before the test, so 200 files are listed. With 250 files, the 201st
        // pass writes "[50 more files]" and ends the loop.
        if (++n > 200) {
            out += "[" + std::to_string(files.size() - 200) + " more files]\n";
            break;
        }
        out += std::string(f.value("staged", false) ? "staged   " : "unstaged ") + f.value("status", "") + " " +
               f.value("path", "") + " (+" + std::to_string(f.value("added_lines", 0)) + " -" +
               std::to_string(f.value("removed_lines", 0)) + ")\n";
    }
    // The list is not empty here and each line added ends in a line break, so this removes exactly
    // the last one.
    out.pop_back();
    return ToolResult::ok(out);
}

}  // namespace

void add_info_tools(std::vector<Tool>& tools) {
    tools.push_back({"get_current_time", "The current local date, time and time zone.",
                     {{"type", "object"}, {"properties", json::object()}}, nullptr, get_current_time});
    tools.push_back({"git_status", "The branch and changed files of the git repository holding a folder.",
                     {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}, nullptr, git_status_tool});
}

}  // namespace wyk::backend::agent
