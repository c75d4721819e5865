// Agent profiles, project publishing (a real push to a local bare repository), the slide viewer and the contacts CRM,
// through the router of an app in process.
#include "harness.h"
#include "services/git.h"
#include "services/git_push.h"

namespace wyk::backend {
namespace {

using namespace harness;

using Explorer = InProcess;

// Takes one profile through creation, replacement and deletion beside the built-in "wyk", which is
// listed before anything is made. The steps build on each other: the refusals and the 409 for a
// taken id need research-2 to exist, so it is deleted last.
TEST_F(Explorer, AgentsCreateEditDeleteAndTheBuiltInIsProtected) {
    json list = send("GET", "/api/agents/");
    ASSERT_EQ(list["profiles"].size(), 1u);
    EXPECT_EQ(list["profiles"][0]["agent_id"], "wyk");
    EXPECT_EQ(list["active"][0]["agent_id"], "wyk");

    // The padded name must come back trimmed. "tools" is left out, so it reads back as null while
    // effective_tools is still filled; an empty array is a different thing, and the table below
    // expects it to be refused.
    json made = send("POST", "/api/agents/",
                     {{"agent_id", "research-2"}, {"name", "  Research  "}, {"description", ""},
                      {"system_prompt_prefix", "Be brief."}, {"model", nullptr}, {"temperature", 0.5},
                      {"max_tool_calls", 20}, {"auto_start", true}},
                     201);
    EXPECT_EQ(made["name"], "Research");
    EXPECT_TRUE(made["has_system_prompt_prefix"]);
    EXPECT_TRUE(made["tools"].is_null());
    EXPECT_FALSE(made["effective_tools"].empty());
    // Nothing runs a user's agent here, whatever its auto-start says.
    EXPECT_EQ(send("GET", "/api/agents")["active"], json::array({{{"agent_id", "wyk"}}}));

    // Sending null for the prefix removes it, which the reply shows through
    // has_system_prompt_prefix.
    json changed = send("PUT", "/api/agents/research-2",
                        {{"name", "Research"}, {"description", "Reads"}, {"system_prompt_prefix", nullptr},
                         {"model", "gpt-x"}, {"temperature", 1.2}, {"max_tool_calls", 5}, {"auto_start", false}});
    EXPECT_FALSE(changed["has_system_prompt_prefix"]);
    EXPECT_EQ(changed["model"], "gpt-x");
    list = send("GET", "/api/agents");
    EXPECT_EQ(list["profiles"].size(), 2u);

    // A body with nothing wrong in it, so that the 403 and 400 rows can only be about the id in
    // the address.
    json agent = {{"name", "A"}};
    // Each row spoils one thing: an id with capitals and a space, or of 65 characters, a blank
    // name, a number out of range, a fractional count, or a body whose id differs from the
    // address. A taken id gives 409, and the built-in's id counts as taken. In the last PUT, %2F
    // decodes to a slash, making the id "../x".
    RequestCase cases[] = {
        {"POST", "/api/agents", {{"agent_id", "Bad Id"}, {"name", "A"}}, 422},
        {"POST", "/api/agents", {{"agent_id", std::string(65, 'a')}, {"name", "A"}}, 422},
        {"POST", "/api/agents", {{"agent_id", "research-2"}, {"name", "A"}}, 409},
        {"POST", "/api/agents", {{"agent_id", "wyk"}, {"name", "A"}}, 409},
        {"POST", "/api/agents", {{"agent_id", "ok"}, {"name", "   "}}, 422},
        {"POST", "/api/agents", {{"agent_id", "ok"}, {"name", "A"}, {"temperature", 2.5}}, 422},
        {"POST", "/api/agents", {{"agent_id", "ok"}, {"name", "A"}, {"max_tool_calls", 0}}, 422},
        {"POST", "/api/agents", {{"agent_id", "ok"}, {"name", "A"}, {"max_tool_calls", 1.5}}, 422},
        {"POST", "/api/agents", {{"agent_id", "ok"}, {"name", "A"}, {"tools", json::array()}}, 422},
        {"PUT", "/api/agents/research-2", {{"agent_id", "other"}, {"name", "A"}}, 422},
        {"PUT", "/api/agents/wyk", agent, 403},
        {"DELETE", "/api/agents/wyk", nullptr, 403},
        {"PUT", "/api/agents/..%2Fx", agent, 400},
        {"DELETE", "/api/agents/nobody", nullptr, 404},
    };
    for (const auto& c : cases) {
        Response r = call(c);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
        // json::parse throws on a body that is not JSON, so a plain-text error page fails the test
        // as well.
        EXPECT_TRUE(json::parse(r.body).contains("detail")) << c.target;
    }
    EXPECT_EQ(send("GET", "/api/agents")["profiles"][1]["name"], "Research");  // refusals changed nothing

    // The scheduled tasks are the recurring tasks the timer runs, with their repeat rules; a paused one is not.
    struct TaskCase {
        // Used as both the title and the rule of the task, so the trace in the loop below names
        // the rule that failed.
        std::string words;
        json recurrence;
    };
    // Days are numbered from Monday as 0: "mon, wed, sun" becomes 0, 2, 6. A single day gives
    // "weekly" with one number, several give "specific_days" with a list.
    std::vector<TaskCase> task_cases = {
        {"daily at 09:00", {{"type", "daily"}}},
        {"every 2 hours", {{"type", "interval"}, {"amount", 2}, {"unit", "hours"}}},
        {"every 30 minutes", {{"type", "interval"}, {"amount", 30}, {"unit", "minutes"}}},
        {"mondays at 08:00", {{"type", "weekly"}, {"day_of_week", 0}}},
        {"mon, wed, sun at 10:00", {{"type", "specific_days"}, {"days_of_week", {0, 2, 6}}}},
    };
    // Keyed by the id each creation returns, so the checks do not depend on the order in which the
    // tasks are listed.
    std::map<std::string, json> wanted;
    for (const auto& c : task_cases)
        wanted[send("POST", "/api/recurring-tasks", {{"title", c.words}, {"recurrence", c.words}}, 201)["id"]] =
            c.recurrence;
    std::string paused = send("POST", "/api/recurring-tasks", {{"title", "Paused"}, {"recurrence", "daily"}}, 201)["id"];
    send("PATCH", "/api/recurring-tasks/" + paused, {{"enabled", false}});
    json tasks = send("GET", "/api/agents")["tasks"];
    // Five tasks were left running and one was paused, so five are expected. The assertion comes
    // before the loop because wanted[...] inserts null for an id it does not know, which would
    // make a stray task look like a wrong rule.
    ASSERT_EQ(tasks.size(), task_cases.size()) << tasks.dump();
    for (const auto& t : tasks) {
        SCOPED_TRACE(t["title"].get<std::string>());
        EXPECT_EQ(t["status"], "pending");
        EXPECT_EQ(t["recurrence"], wanted[t["id"]]);
        EXPECT_FALSE(t["wake_time"].get<std::string>().empty());
    }
    EXPECT_TRUE(send("DELETE", "/api/agents/research-2")["deleted"]);
    EXPECT_EQ(send("GET", "/api/agents")["profiles"].size(), 1u);
}

// Runs git with the test's own settings (hooks of the test's fixtures stay off).
std::string git_out(const fs::path& repo, std::vector<std::string> args, int want = 0) {
    // These five items go in front, so args[5] below is the caller's first argument, usually the
    // git subcommand. The hooks setting is given with -c and so lasts for this one command: the
    // repository's configuration stays as the test arranged it. The folder must already exist, as
    // -C fails on a missing one.
    args.insert(args.begin(), {"git", "-C", repo.string(), "-c", "core.hooksPath=/dev/null"});
    ProcessResult r = run_process(args);
    EXPECT_EQ(r.exit_code, want) << args[5];
    return r.out;
}

// Takes one repository through its status, a push that succeeds, a push that git rejects and a
// deploy that fails. The remote first has a GitHub address, so that the status has something to
// derive a slug from, and is then pointed at a local bare repository, so that the push needs no
// network.
TEST_F(Explorer, ProjectPushGoesToTheRemoteAndDeploySaysWhyNot) {
    send("PATCH", "/settings", {{"workspace_dir", (dir / "ws").string()}});
    fs::path projects = dir / "ws" / "projects", remote = dir / "remote.git";
    fs::path site = projects / "site";
    write_file(site / "index.html", "<h1>hi</h1>");
    write_file(site / "vercel.json", "{}");
    // The branch is named outright because git's default depends on the machine's settings. The
    // name and e-mail go into the repository's own configuration because the commit is made by the
    // push endpoint, which cannot take them from git_out's arguments.
    git_out(site, {"init", "-q", "-b", "main"});
    git_out(site, {"config", "user.name", "Tester"});
    git_out(site, {"config", "user.email", "tester@example.com"});
    git_out(site, {"remote", "add", "origin", "git@github.com:ada/site.git"});
    write_file(projects / "plain" / "a.txt", "x");

    json plain = send("GET", "/explore/projects/plain/status");
    EXPECT_FALSE(plain["github_configured"]);
    EXPECT_FALSE(plain["vercel_configured"]);
    // A folder without a repository is a failure told in the answer's "success".
    EXPECT_FALSE(send("POST", "/explore/projects/plain/github-push", {{"message", "m"}})["success"]);

    // The slug is what follows the colon of the remote address, less ".git". Nothing has been
    // committed yet, so the branch has to be found in a repository that has no history.
    json status = send("GET", "/explore/projects/site/status");
    EXPECT_EQ(status["github"]["remote_slug"], "ada/site");
    EXPECT_EQ(status["github"]["github_url"], "https://github.com/ada/site");
    EXPECT_EQ(status["github"]["default_branch"], "main");
    EXPECT_FALSE(status["vercel"]["has_deployment"]);

    // Pushed for real: the bare repository holds the commit made with the message.
    fs::create_directories(remote);
    git_out(remote, {"init", "-q", "--bare", "-b", "main"});
    git_out(site, {"remote", "set-url", "origin", remote.string()});
    // The test never stages or commits in site, so finding both the message and index.html in the
    // bare repository shows that the endpoint did it.
    json pushed = send("POST", "/explore/projects/site/github-push", {{"message", "Update from Explorer"}});
    EXPECT_TRUE(pushed["success"]) << pushed.dump();
    EXPECT_EQ(pushed["branch"], "main");
    EXPECT_EQ(git_out(remote, {"log", "-1", "--format=%s", "main"}), "Update from Explorer\n");
    EXPECT_EQ(git_out(remote, {"show", "main:index.html"}), "<h1>hi</h1>");

    // The remote moved on: git's refusal is the answer, and nothing on the remote changed.
    fs::path other = dir / "other";
    // A second clone adds a commit that site does not have, so site's next push is no longer a
    // fast-forward. The commit carries its own name and e-mail because cloning does not copy the
    // configuration of another repository.
    git_out(dir, {"clone", "-q", remote.string(), other.string()});
    write_file(other / "b.txt", "b\n");
    git_out(other, {"add", "b.txt"});
    git_out(other, {"-c", "user.name=O", "-c", "user.email=o@example.com", "commit", "-q", "-m", "Elsewhere"});
    git_out(other, {"push", "-q", "origin", "main"});
    write_file(site / "index.html", "<h1>changed</h1>");
    json rejected = send("POST", "/explore/projects/site/github-push", {{"message", "Second"}});
    EXPECT_FALSE(rejected["success"]);
    EXPECT_NE(rejected["error"].get<std::string>().find("rejected"), std::string::npos) << rejected.dump();
    // The other clone's commit is still the tip, so the push was not forced over it.
    EXPECT_EQ(git_out(remote, {"log", "-1", "--format=%s", "main"}), "Elsewhere\n");

    // Deploying needs a hosting service this machine cannot reach: a failure with its reason, no address.
    json deploy = send("POST", "/explore/projects/site/vercel-deploy", {{"production", true}});
    EXPECT_FALSE(deploy["success"]);
    EXPECT_NE(deploy["error"].get<std::string>().find("cannot reach"), std::string::npos);
    EXPECT_FALSE(deploy.contains("url"));
    // The failed attempt must not be recorded as a deployment either.
    EXPECT_FALSE(send("GET", "/explore/projects/site/status")["vercel"]["has_deployment"]);

    // Decoded, the first two names are "../slides" and "/etc"; joining an absolute path to a
    // folder with fs::path would replace the folder altogether. Three statuses are accepted
    // because the test is about the refusal, not about which check makes it.
    for (std::string target : {"/explore/projects/..%2Fslides/status", "/explore/projects/%2Fetc/status",
                               "/explore/projects/nope/status"}) {
        Response r = call("GET", target);
        EXPECT_TRUE(r.status == 400 || r.status == 404 || r.status == 422) << target << " " << r.status;
    }
}

// The projects are the folders of the workspace's projects/ folder: one made there is a project at once.
TEST_F(Explorer, ProjectsAreTheWorkspacesProjectsFolder) {
    fs::path ws = dir / "ws";
    send("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    // One index.html and no manifest is enough for the kind "static" with the framework "HTML".
    write_file(ws / "projects" / "site" / "index.html", "<h1>hi</h1>");
    json roots = send("GET", "/explore/roots");
    ASSERT_EQ(roots["projects"].size(), 1u) << roots.dump();
    EXPECT_EQ(roots["projects"][0]["name"], "site");
    EXPECT_EQ(roots["projects"][0]["project_type"], "static");
    EXPECT_EQ(roots["projects"][0]["framework"], "HTML");
    send("POST", "/explore/create-folder-in-root", {{"root", "projects"}, {"name", "app"}});
    EXPECT_TRUE(fs::is_directory(ws / "projects" / "app"));
    // A plain folder (no pages, no manifest) has no kind of its own.
    write_file(ws / "projects" / "app" / "notes.txt", "x");
    // "app" was made after "site" but comes first, so the list does not follow the order of
    // creation.
    roots = send("GET", "/explore/roots");
    ASSERT_EQ(roots["projects"].size(), 2u);
    EXPECT_EQ(roots["projects"][0]["name"], "app");
    EXPECT_EQ(roots["projects"][0]["project_type"], "folder");
    EXPECT_EQ(roots["projects"][0]["framework"], "");
}

// A push is refused, with nothing committed or run, when it would need the repository's own programs or an
// address the stand-in does not push to.
TEST_F(Explorer, ProjectPushRefusesWhatItWouldHaveToRunOrSkip) {
    send("PATCH", "/settings", {{"workspace_dir", (dir / "ws").string()}});
    // Each program planted below would create the marker file, so its absence shows that none of
    // them ran.
    fs::path projects = dir / "ws" / "projects", remote = dir / "remote.git", marker = dir / "ran";
    fs::path site = projects / "site";
    auto hook = [&](const fs::path& file) {
        write_file(file, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        // Git skips a hook that is not executable; without this the hook cases would not test a
        // program that could really run.
        fs::permissions(file, fs::perms::owner_all);
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    // Each case changes one thing in a repository that is otherwise ready to push. The lambdas run
    // inside the loop, so they may name folders that do not exist yet. An "ext::" address is
    // itself a command for git to run, and a pre-receive hook would run on this machine because
    // the remote is a local folder.
    std::vector<Case> cases = {
        {"no remote", [&] { git_out(site, {"remote", "remove", "origin"}); }, "git remote add origin"},
        {"remote helper address",
         [&] { git_out(site, {"remote", "set-url", "origin", "ext::sh -c 'touch " + marker.string() + "'"}); },
         "Unsupported remote address"},
        {"pre-push hook", [&] { hook(site / ".git" / "hooks" / "pre-push"); }, "pre-push hook"},
        {"hook of the local remote", [&] { hook(remote / "hooks" / "pre-receive"); }, "pre-receive hook"},
        {"clean filter", [&] {
             // A clean filter runs when a file is staged, before there is any commit. It takes
             // both halves: the configuration gives the command, and .gitattributes assigns it to
             // index.html.
             git_out(site, {"config", "filter.crypt.clean", "touch '" + marker.string() + "'; cat"});
             write_file(site / ".gitattributes", "*.html filter=crypt\n");
         }, "The filter \"crypt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both repositories are rebuilt for each case, or a hook or filter left by an earlier one
        // could cause the refusal.
        fs::remove_all(projects);
        fs::remove_all(remote);
        fs::create_directories(remote);
        git_out(remote, {"init", "-q", "--bare", "-b", "main"});
        write_file(site / "index.html", "<h1>hi</h1>");
        git_out(site, {"init", "-q", "-b", "main"});
        git_out(site, {"remote", "add", "origin", remote.string()});
        // Has to follow the init and the "remote add", since the cases remove or rewrite what
        // those two set up.
        c.arrange();
        json r = send("POST", "/explore/projects/site/github-push", {{"message", "Update from Explorer"}});
        EXPECT_FALSE(r["success"]);
        EXPECT_NE(r["error"].get<std::string>().find(c.error), std::string::npos) << r.dump();
        // --all covers every ref, so a commit left on any branch would show, in the project or in
        // the remote.
        EXPECT_EQ(git_out(site, {"rev-list", "--all"}), "");
        EXPECT_EQ(git_out(remote, {"rev-list", "--all"}), "");
        // The marker is not deleted between cases: once a program has run, the later cases fail
        // too, and the first failing trace names the one responsible.
        EXPECT_FALSE(fs::exists(marker));
    }
}

// Accepted are https, ssh in both its spellings, absolute paths and file addresses. Refused are
// the "name::" helper forms, the unencrypted http and git schemes, relative paths, and
// "-uhost:path", which has the host:path shape but begins like a command-line option.
TEST(PushableRemote, AddressTable) {
    struct Case {
        std::string url;
        bool ok;
    };
    for (const Case& c : std::vector<Case>{{"https://github.com/ada/site.git", true},
                                           {"ssh://git@github.com/ada/site.git", true},
                                           {"git@github.com:ada/site.git", true},
                                           {"/srv/git/site.git", true},
                                           {"file:///srv/git/site.git", true},
                                           {"ext::sh -c touch% /tmp/x", false},
                                           {"fd::3", false},
                                           {"http://example.com/site.git", false},
                                           {"git://example.com/site.git", false},
                                           {"-uhost:path", false},
                                           {"relative/path", false},
                                           {"", false}})
        EXPECT_EQ(pushable_remote(c.url), c.ok) << c.url;
}

TEST_F(Explorer, SlidesAreServedSandboxedAndConfined) {
    // The capital extension shows that the check for HTML ignores case.
    write_file(dir / "data" / "slides" / "deck.HTML", "<script>1</script>");
    write_file(dir / "data" / "slides" / "notes.txt", "n");
    // Lies one level above the slides folder and has an accepted extension, so the 400 below can
    // come only from the path leaving the folder.
    write_file(dir / "data" / "secret.html", "s");
    Response ok = call("GET", "/api/explore/slides/view?path=deck.HTML");
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "<script>1</script>");
    bool sandboxed = false;
    // The value must be exactly "sandbox": with no allowances after it, a browser gives the page
    // an origin of its own and does not run its scripts. An added allowance would fail here.
    for (auto& [k, v] : ok.headers) sandboxed = sandboxed || (k == "Content-Security-Policy" && v == "sandbox");
    EXPECT_TRUE(sandboxed);
    EXPECT_EQ(call("GET", "/api/explore/slides/view?path=notes.txt").status, 415u);
    EXPECT_EQ(call("GET", "/api/explore/slides/view?path=..%2Fsecret.html").status, 400u);
    EXPECT_EQ(call("GET", "/api/explore/slides/view").status, 422u);
}

// Signed out, reading still answers, with "connected" false, while creating is refused with 401.
// The rest runs signed in, on three seeded contacts and one made through the public route.
TEST_F(Explorer, ContactsNeedTheAccountAndClearedFieldsAreCleared) {
    json signed_out = send("GET", "/api/orvik/contacts");
    EXPECT_FALSE(signed_out["connected"]);
    send("POST", "/api/orvik/contacts", {{"first_name", "A"}}, 401);
    send("POST", "/api/test/orvik/session", {{"email", "ada@example.com"}});

    // Seeded through the test route because the public one refuses a "name" field, as the table
    // below checks. The three differ in which of the name fields they have, down to one with just
    // an e-mail address.
    send("POST", "/api/test/orvik/contacts",
         json::array({{{"name", "Zoe Full"}, {"email", "zoe@x.io"}, {"enterprise", "Acme"}},
                      {{"first_name", "Bob"}, {"last_name", "Stone"}, {"enterprise", "Beta"}},
                      {{"email", "alone@x.io"}}}));
    json made = send("POST", "/api/orvik/contacts",
                     {{"first_name", "Ann"}, {"phone", "+33 1"}, {"enterprise", "Acme"}, {"linkedin", "https://l.in/ann"}},
                     201);
    std::string id = made["id"];

    // Labels a contact by its first name, else its full name, else its e-mail address. The reply
    // is kept in a variable so that its elements stay alive while the loop refers to them.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        json list = send("GET", "/api/orvik/contacts" + query);
        for (auto& c : list["contacts"]) out.push_back(c.value("first_name", c.value("name", c.value("email", ""))));
        return out;
    };
    // The search ignores case and looks at the enterprise too: "ACME" finds both contacts of Acme.
    EXPECT_EQ(names("?search=ACME"), (std::vector<std::string>{"Zoe Full", "Ann"}));
    EXPECT_EQ(names("?company=Acme&sort=name&order=asc"), (std::vector<std::string>{"Ann", "Zoe Full"}));
    EXPECT_EQ(names("?sort=name&order=desc&limit=2"), (std::vector<std::string>{"Zoe Full", "Bob"}));
    // Ascending is the default order: skipping three of the four leaves "Zoe Full", the one that
    // comes first in descending order above.
    EXPECT_EQ(names("?sort=name&offset=3"), (std::vector<std::string>{"Zoe Full"}));
    // The total counts all the matches, not the page of one that the limit allows.
    EXPECT_EQ(send("GET", "/api/orvik/contacts?limit=1")["total"], 4);

    // A field sent as null is cleared; the ones not sent stay.
    json changed = send("PATCH", "/api/orvik/contacts/" + id, {{"phone", nullptr}, {"job_title", "CTO"}});
    // A cleared field is missing from the reply altogether, not present as null.
    EXPECT_FALSE(changed.contains("phone"));
    EXPECT_EQ(changed["linkedin"], "https://l.in/ann");
    EXPECT_EQ(changed["job_title"], "CTO");

    // "..%2Fx" decodes to a path and is refused as malformed with 400, while "abc123" is well
    // formed but unknown and gives 404. Sorting takes known keys, so "rowid" is refused and not
    // passed over.
    RequestCase cases[] = {
        {"POST", "/api/orvik/contacts", json::object(), 422},
        {"POST", "/api/orvik/contacts", {{"name", "Full"}}, 422},
        {"POST", "/api/orvik/contacts", {{"email", "not an address"}}, 422},
        {"POST", "/api/orvik/contacts", {{"contact_type", "robot"}}, 422},
        {"POST", "/api/orvik/contacts", {{"first_name", 5}}, 422},
        {"PATCH", "/api/orvik/contacts/..%2Fx", {{"first_name", "A"}}, 400},
        {"PATCH", "/api/orvik/contacts/abc123", {{"first_name", "A"}}, 404},
        {"DELETE", "/api/orvik/contacts/abc123", nullptr, 404},
        {"GET", "/api/orvik/contacts?sort=rowid", nullptr, 422},
        {"GET", "/api/orvik/contacts?limit=-1", nullptr, 422},
    };
    for (const auto& c : cases) {
        Response r = call(c);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
    }
    EXPECT_TRUE(send("DELETE", "/api/orvik/contacts/" + id)["deleted"]);
    // Four contacts less the deleted one: the refused creations above stored nothing.
    EXPECT_EQ(send("GET", "/api/orvik/contacts")["contacts"].size(), 3u);
}

}  // namespace
}  // namespace wyk::backend
