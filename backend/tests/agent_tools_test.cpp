// Each built-in tool of the agent run directly (in process): its main path and its refusals (outside the
// folders the agent may reach, through "..", a link or into a .git), and which calls ask for approval.
#include <unistd.h>

#include "fake_tool_call.h"
#include "harness.h"
#include "services/agent/tool.h"
#include "services/chat_turns.h"
#include "services/doc_index.h"

namespace {

using namespace wyk::backend::harness;
using namespace wyk::backend::agent;
using namespace std::chrono_literals;

// Fixture for running tools without a model, a page or the agent's loop. Its tree puts something
// on both sides of the workspace border: files inside it, a private file one level up, a shared
// folder outside home, and a link that leads out. Tests shape what is allowed with settings(),
// then use run() for what a tool does and asks() for whether the call would need approval first.
class AgentTools : public InProcess {
protected:
    fs::path home() const { return dir / "home"; }
    fs::path ws() const { return home() / "wyk-workspace"; }

    void SetUp() override {
        InProcess::SetUp();
        // README.md has two lines, so a read with offset 2 and limit 1 must give the second one.
        // Tests match these exact texts and line numbers, so changing them here breaks rows
        // further down.
        write_file(ws() / "README.md", "# Demo\nThe demo workspace.\n");
        write_file(ws() / "docs" / "guide.md", "Read the guide.\n");
        // Lies directly above the workspace, so both "../secret.txt" and "~/secret.txt" name it:
        // two ways out that must be refused in restricted mode.
        write_file(home() / "secret.txt", "private\n");
        write_file(dir / "shared" / "team.txt", "team notes\n");
        // The link's own path is inside the workspace while its target is not, so a check on the
        // path as written would let it through. The tools have to resolve it before they decide.
        fs::create_symlink("/etc/hostname", ws() / "link_out");
    }

    // Settings named in the patch change and the others stay. The first test counts on this: it
    // allows the shared folder, later patches plan_approvals, and still expects to read team.txt.
    void settings(const json& patch) { send("PATCH", "/settings", patch); }

    // Looks the tool up by name and runs it directly, without consulting its approval function, so
    // commands and writes happen at once. Without a call given, a fresh one is made for this run;
    // pass your own when the conversation matters or when something must be remembered from one
    // run to the next.
    ToolResult run(const std::string& name, const json& args, FakeCall* call = nullptr) {
        const Tool* tool = nullptr;
        for (const auto& t : builtin_tools())
            if (t.name == name) tool = &t;
        if (!tool) return ToolResult::fail("no such tool in the registry: " + name);
        FakeCall own(*app);
        try {
            return tool->run(call ? *call : own, args);
        } catch (const ToolError& e) {
            // A tool may refuse by throwing ToolError or by returning a failed result. Both end up
            // as the same failed ToolResult, so a test need not know which way was used. Other
            // exceptions pass through and fail the test.
            return ToolResult::fail(e.what());
        }
    }

    // The text shown with the approval request, or nullopt when the call goes ahead unasked, which
    // includes tools without an approval function. An unknown name gives a text instead of
    // nullopt, so a misspelt tool cannot satisfy a check that nothing is asked.
    std::optional<std::string> asks(const std::string& name, const json& args) {
        for (const auto& t : builtin_tools())
            if (t.name == name) return t.approval ? t.approval(*app, args) : std::nullopt;
        return "no such tool";
    }
};

TEST_F(AgentTools, EachToolsMainPathAndRefusals) {
    settings({{"extra_allowed_directories", (dir / "shared").string()}});
    // The git_status rows and the .git refusal need a real repository. The untouched a.txt is
    // there to be reported as untracked. This needs git on the machine, and the test stops here if
    // the command fails.
    ASSERT_EQ(system(("git init -q " + (ws() / "repo").string() + " && touch " + (ws() / "repo" / "a.txt").string()).c_str()), 0);
    // Stored straight into the table, without a turn. "train" occurs in the message but not in the
    // title, so the search row that expects "Trip plans" shows that message text is searched and
    // the title is what gets reported.
    app->store.run("INSERT INTO conversations (workspace, id, title, created_at, updated_at, wyk_activated, messages)"
                   " VALUES ('', 'old', 'Trip plans', 'x', 'x', 1, ?)",
                   {json::array({{{"role", "user"}, {"parts", {{{"type", "text"}, {"text", "Book the train to Lyon"}}}}}}).dump()});
    struct Case {
        const char* tool;
        json args;
        bool error;
        std::string holds;  // the output holds this
    };
    // The rows run in order on one shared workspace, so some depend on earlier ones. The edit_file
    // row turns "guide" into "manual" in docs/guide.md, and the later read_document row expects
    // "Read the manual."; moving it above the edit would make it fail.
    std::vector<Case> cases = {
        {"read_file", {{"path", "README.md"}}, false, "# Demo\nThe demo workspace."},
        {"read_file", {{"path", "README.md"}, {"offset", 2}, {"limit", 1}}, false, "The demo workspace."},
        {"read_file", {{"path", (dir / "shared" / "team.txt").string()}}, false, "team notes"},
        {"read_file", {{"path", "../secret.txt"}}, true, "may not hold \"..\""},
        {"read_file", {{"path", "~/secret.txt"}}, true, "Outside the folders"},
        {"read_file", {{"path", "/etc/hostname"}}, true, "Outside the folders"},
        {"read_file", {{"path", "link_out"}}, true, "Outside the folders"},
        {"read_file", {{"path", 7}}, true, "must be a text"},
        {"list_directory", json::object(), false, "docs/"},
        {"list_directory", {{"path", "/tmp"}}, true, "Outside the folders"},
        {"glob_files", {{"pattern", "**/*.md"}}, false, "README.md\ndocs/guide.md"},
        {"glob_files", {{"pattern", "../*"}}, true, "\"..\""},
        {"grep", {{"pattern", "demo|guide"}, {"include_pattern", "*.md"}}, false, "README.md:2:The demo workspace."},
        {"grep", {{"pattern", "x"}, {"path", "/etc"}}, true, "Outside the folders"},
        {"write_file", {{"path", "new/deep/file.txt"}, {"content", "hello\n"}}, false, "Created new/deep/file.txt"},
        {"write_file", {{"path", "repo/.git/hooks/pre-commit"}, {"content", "boom"}}, true, ".git"},
        {"write_file", {{"path", "link_out"}, {"content", "x"}}, true, "Outside the folders"},
        {"write_file", {{"path", (dir / "elsewhere.txt").string()}, {"content", "x"}}, true, "Outside the folders"},
        {"edit_file", {{"path", "docs/guide.md"}, {"old_string", "guide"}, {"new_string", "manual"}}, false, "-Read the guide.\n+Read the manual."},
        {"edit_file", {{"path", "docs/guide.md"}, {"old_string", "absent"}, {"new_string", "x"}}, true, "not found"},
        {"execute_terminal", {{"command", "pwd; echo err >&2"}}, false, ws().string() + "\nerr"},
        {"execute_terminal", {{"command", "exit 3"}}, false, "[exit code 3]"},
        {"read_terminal", {{"terminal_id", "term_none"}}, true, "No terminal term_none"},
        {"read_document", {{"path", "docs/guide.md"}}, false, "Read the manual."},
        {"read_document", {{"path", "/etc/hostname"}}, true, "Outside the folders"},
        {"search_in_chats", {{"query", "train"}}, false, "\"Trip plans\""},
        {"search_in_chats", {{"query", "zebra"}}, false, "No other conversation"},
        {"get_current_time", json::object(), false, " 20"},
        {"git_status", {{"path", "repo"}}, false, "untracked a.txt"},
        {"git_status", {{"path", "docs"}}, false, "Not a git repository"},
        {"plan", {{"title", "Ship"}, {"steps", {{{"description", "Build"}, {"status", "done"}, {"note", "ok"}}, "Deploy"}}}, false,
         "Plan: Ship\n✓ 1. [done] Build — ok\n○ 2. [pending] Deploy"},
        {"plan", {{"title", "Ship"}}, true, "\"steps\""},
        {"ask_user_input", {{"questions", json::array()}}, true, "non-empty list"},
    };
    // The plan tool asks for its approval from inside its own run, and the fresh call made by
    // run() is given no answer here. With plan approvals off, the plan rows reach their output or
    // their argument error without one.
    settings({{"plan_approvals", false}});
    for (const auto& c : cases) {
        ToolResult r = run(c.tool, c.args);
        EXPECT_EQ(r.error, c.error) << c.tool << " " << c.args.dump() << ": " << r.output;
        EXPECT_NE(r.output.find(c.holds), std::string::npos) << c.tool << " " << c.args.dump() << ": " << r.output;
    }
    EXPECT_EQ(read_file(ws() / "new" / "deep" / "file.txt"), "hello\n");
    // The refusal text alone would not show that nothing was written, so the disk is checked as
    // well.
    EXPECT_FALSE(fs::exists(ws() / "repo" / ".git" / "hooks" / "pre-commit"));

    // full access reaches the home folder
    settings({{"filesystem_mode", "full"}});
    // The same path was refused in the table above; the mode is what changed.
    ToolResult home_file = run("read_file", {{"path", "~/secret.txt"}});
    EXPECT_FALSE(home_file.error) << home_file.output;
}

// A glob is bounded whatever its pattern and the tree: many "**" over a deep tree neither hang nor descend
// without end, and the answer says where it stopped.
TEST_F(AgentTools, GlobIsBoundedInDepthAndMatches) {
    fs::path deep = ws() / "deep";
    // Forty nested folders, so a pattern with many "**" can split the path among them in a huge
    // number of ways. A matcher that tried them all would not finish.
    for (int i = 0; i < 40; ++i) deep /= "d";
    write_file(deep / "x.txt", "bottom\n");
    // 520 files are 20 more than the 500 matches a glob returns, so the limit on matches is
    // reached without any depth.
    for (int i = 0; i < 520; ++i) write_file(ws() / "many" / ("f" + std::to_string(i) + ".txt"), "");
    struct Case {
        std::string pattern;
        std::vector<std::string> holds;
        std::vector<std::string> lacks;
    };
    std::vector<Case> cases = {
        {"**/**/**/**/**/**/**/**/**/**/**/**/**/**/x.txt", {"No file matches", "stopped early"}, {}},
        {"deep/d/d/*", {"deep/d/d/d/"}, {"stopped early", "deep/d/d/d/d"}},
        {"many/*.txt", {"[only the first 500 matches]"}, {"stopped early"}},
        {"**/**/README.md", {"README.md"}, {"docs"}},
    };
    for (const auto& c : cases) {
        ToolResult r = run("glob_files", {{"pattern", c.pattern}});
        // Reaching a bound is not an error: the model gets what was found, with the note.
        EXPECT_FALSE(r.error) << c.pattern << ": " << r.output;
        for (const auto& h : c.holds) EXPECT_NE(r.output.find(h), std::string::npos) << c.pattern << ": " << r.output;
        for (const auto& l : c.lacks) EXPECT_EQ(r.output.find(l), std::string::npos) << c.pattern << ": " << r.output;
    }
}

// The app's own folders (its store, the shell's profile and settings) stay out of every file tool, also when
// an allowed folder or full access holds them.
TEST_F(AgentTools, TheAppsOwnFilesAreRefused) {
    // Places the shell's profile folder inside the test's own home, so the .env written next
    // counts as one of the app's files. It has to stay in scope while the cases run.
    ScopedEnv config_home("XDG_CONFIG_HOME", (home() / ".config").string());
    write_file(home() / ".config" / "com.orvik.wyk" / ".env", "SECRET_TOKEN=abc\n");
    write_file(data() / "tokens.txt", "SECRET_TOKEN=def\n");
    // This file holds the word without "=", unlike the two protected ones. A grep for SECRET_TOKEN
    // must therefore find this one alone, and a grep for SECRET_TOKEN= must find nothing.
    write_file(dir / "notes.txt", "SECRET_TOKEN in the notes\n");
    // The widest reach there is: full access plus an allowed folder that contains both protected
    // ones. Any refusal below must then come from the rule about the app's own folders.
    settings({{"filesystem_mode", "full"}, {"extra_allowed_directories", dir.string()}});
    struct Case {
        const char* tool;
        json args;
        bool error;
        std::string holds, lacks;
    };
    std::string profile = (home() / ".config" / "com.orvik.wyk" / ".env").string();
    // Naming a protected folder or a file in it is refused, while listing or searching a parent
    // leaves it out without an error. That is why .config, which holds nothing but the profile
    // folder, is listed as "(empty folder)".
    std::vector<Case> cases = {
        {"read_file", {{"path", profile}}, true, "Outside the folders", ""},
        {"read_file", {{"path", (data() / "wyk.db").string()}}, true, "Outside the folders", ""},
        {"read_file", {{"path", "~/.config/com.orvik.wyk/.env"}}, true, "Outside the folders", ""},
        {"read_file", {{"path", (dir / "notes.txt").string()}}, false, "SECRET_TOKEN in the notes", ""},
        {"write_file", {{"path", (data() / "wyk.db").string()}, {"content", "x"}}, true, "Outside the folders", ""},
        {"write_file", {{"path", "~/.config/com.orvik.wyk/new/settings.json"}, {"content", "x"}}, true, "Outside the folders", ""},
        {"list_directory", {{"path", dir.string()}}, false, "home/", "data/"},
        {"list_directory", {{"path", (home() / ".config").string()}}, false, "(empty folder)", "com.orvik.wyk"},
        {"list_directory", {{"path", (data()).string()}}, true, "Outside the folders", ""},
        {"glob_files", {{"pattern", "**/*"}, {"path", dir.string()}}, false, "notes.txt", "wyk.db"},
        {"glob_files", {{"pattern", "**/.env"}, {"path", dir.string()}}, false, "No file matches", "com.orvik"},
        {"grep", {{"pattern", "SECRET_TOKEN"}, {"path", dir.string()}}, false, "notes.txt:1:", "=abc"},
        {"grep", {{"pattern", "SECRET_TOKEN="}, {"path", dir.string()}}, false, "No match", "tokens"},
        {"read_document", {{"path", (data() / "tokens.txt").string()}}, true, "Outside the folders", ""},
    };
    for (const auto& c : cases) {
        ToolResult r = run(c.tool, c.args);
        EXPECT_EQ(r.error, c.error) << c.tool << " " << c.args.dump() << ": " << r.output;
        EXPECT_NE(r.output.find(c.holds), std::string::npos) << c.tool << " " << c.args.dump() << ": " << r.output;
        // Searching for an empty text matches at position 0, so rows without a lacks value would
        // fail this check if it ran.
        if (!c.lacks.empty()) {
            EXPECT_EQ(r.output.find(c.lacks), std::string::npos) << c.tool << " " << c.args.dump() << ": " << r.output;
        }
    }
    // write_file makes missing parent folders, so the refusal has to come before that step or an
    // empty "new" would be left behind.
    EXPECT_FALSE(fs::exists(home() / ".config" / "com.orvik.wyk" / "new"));
}

TEST_F(AgentTools, SearchFilesUsesTheIndexAndSaysWhatItSearched) {
    auto index = app->shared<wyk::backend::DocIndex>();
    ASSERT_TRUE(index);
    write_file(ws() / "budget.txt", "quarterly budget figures\n");
    ASSERT_TRUE(index->wait_watching(30s));
    ToolResult r;
    // The index takes in the new file in the background, so the search is repeated, up to 100
    // times with 100 ms between, until the file turns up. The checks after the loop read the last
    // answer.
    for (int i = 0; i < 100; ++i) {
        r = run("search_files", {{"query", "quarterly"}});
        if (r.output.find("budget.txt") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(r.output.find("budget.txt: quarterly budget figures"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("AI-powered search is off"), std::string::npos) << r.output;
    // Switching the setting on changes the note from "is off" to "not available": the answer tells
    // a choice of the user from a search that cannot run.
    settings({{"ai_search_enabled", true}});
    EXPECT_NE(run("search_files", {{"query", "quarterly"}}).output.find("semantic search is not available"), std::string::npos);
}

TEST_F(AgentTools, BackgroundCommandsAreReadAndStopped) {
    ToolResult started = run("execute_terminal", {{"command", "echo first; sleep 300"}, {"background", true}});
    ASSERT_FALSE(started.error) << started.output;
    // An id is taken as 21 characters, "term_" and 16 more. If the output held no id, find would
    // give npos and substr would throw, ending the test.
    std::string id = started.output.substr(started.output.find("term_"), 21);
    // another conversation neither reads nor stops it
    FakeCall other(*app, "", "conv_other");
    for (const char* tool : {"read_terminal", "stop_terminal"}) {
        ToolResult r = run(tool, {{"terminal_id", id}}, &other);
        EXPECT_TRUE(r.error) << tool << ": " << r.output;
        EXPECT_NE(r.output.find("No terminal " + id + " in this conversation"), std::string::npos) << r.output;
    }
    ToolResult read;
    // The command's output arrives some time after the start, so this polls for about 5 s. It
    // stops at the first read that contains "first", and that same result is checked below.
    for (int i = 0; i < 100 && read.output.find("first") == std::string::npos; ++i) {
        read = run("read_terminal", {{"terminal_id", id}});
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(read.output.find("first\n[still running]"), std::string::npos) << read.output;
    // a deleted conversation's commands end with it; another's run on
    ToolResult theirs = run("execute_terminal", {{"command", "sleep 300"}, {"background", true}}, &other);
    std::string their_id = theirs.output.substr(theirs.output.find("term_"), 21);
    wyk::backend::remember_deleted_conversation(*app, "", "conv_other");
    // Read through the call that started it, so the error comes from the deletion and not from the
    // rule about other conversations.
    EXPECT_TRUE(run("read_terminal", {{"terminal_id", their_id}}, &other).error);
    EXPECT_NE(run("read_terminal", {{"terminal_id", id}}).output.find("[still running]"), std::string::npos);
    EXPECT_NE(run("stop_terminal", {{"terminal_id", id}}).output.find("Stopped terminal " + id), std::string::npos);
    EXPECT_TRUE(run("read_terminal", {{"terminal_id", id}}).error) << "gone once stopped";
}

TEST_F(AgentTools, WhichCallsAskFirst) {
    json write = {{"path", "a.txt"}, {"content", "x"}};
    json command = {{"command", "ls"}};
    // a fresh profile: commands and writes ask
    EXPECT_EQ(asks("execute_terminal", command), "ls");
    // value_or turns a missing request into a plain failed match instead of an exception from an
    // empty optional.
    EXPECT_NE(asks("write_file", write).value_or("").find("Write a.txt\nx"), std::string::npos);
    // This tests the optional itself, not its text: a request with an empty text would still count
    // as asking.
    EXPECT_FALSE(asks("read_file", {{"path", "a.txt"}}));
    // auto-execute on; full access: writes go without asking
    settings({{"terminal_require_approval", false}, {"filesystem_mode", "full"}});
    EXPECT_FALSE(asks("execute_terminal", command));
    EXPECT_FALSE(asks("write_file", write));
    EXPECT_FALSE(asks("edit_file", {{"path", "a.txt"}, {"old_string", "x"}, {"new_string", "y"}}));
}

TEST_F(AgentTools, QuestionsAndPlansTakeThePagesAnswer) {
    // One call serves all the runs of this test because an approved plan is remembered on it. With
    // a new call for each run, the last plan would ask again.
    FakeCall call(*app);
    call.answer = json{{"answer", "User's answers:\n- Colour?: Blue"}};
    EXPECT_EQ(run("ask_user_input", {{"questions", {{{"question", "Colour?"}}}}}, &call).output, "User's answers:\n- Colour?: Blue");
    // plan approval is on by default: a rejection is told, an approval is remembered for the turn
    json plan = {{"title", "T"}, {"steps", {"A"}}};
    call.answer = json{{"approved", false}};
    ToolResult rejected = run("plan", plan, &call);
    EXPECT_TRUE(rejected.error);
    EXPECT_NE(rejected.output.find("denied by the user"), std::string::npos);
    call.answer = json{{"approved", true}};
    EXPECT_FALSE(run("plan", plan, &call).error);
    // With the answer gone, a plan that asked once more would have nothing to take, so getting the
    // plan's text back shows that it did not ask. The step given as the bare text "A" becomes a
    // step with status pending.
    call.answer.reset();  // the next plan of the turn asks no more
    ToolResult update = run("plan", plan, &call);
    EXPECT_EQ(update.output, "Plan: T\n○ 1. [pending] A");
}

}  // namespace
