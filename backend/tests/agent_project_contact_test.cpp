// Agent profiles, project publishing with its simulated timings, the slide viewer and the contacts CRM,
// through the router of an app in process.
#include "harness.h"
#include "services/git.h"

namespace wyk::backend {
namespace {

using namespace harness;

using Explorer = InProcess;

TEST_F(Explorer, AgentsCreateEditDeleteAndTheBuiltInIsProtected) {
    json list = send("GET", "/api/agents/");
    ASSERT_EQ(list["profiles"].size(), 1u);
    EXPECT_EQ(list["profiles"][0]["agent_id"], "wyk");
    EXPECT_EQ(list["active"][0]["agent_id"], "wyk");

    json made = send("POST", "/api/agents/",
                     {{"agent_id", "research-2"}, {"name", "  Research  "}, {"description", ""},
                      {"system_prompt_prefix", "Be brief."}, {"model", nullptr}, {"temperature", 0.5},
                      {"max_tool_calls", 20}, {"auto_start", true}},
                     201);
    EXPECT_EQ(made["name"], "Research");
    EXPECT_TRUE(made["has_system_prompt_prefix"]);
    EXPECT_TRUE(made["tools"].is_null());
    EXPECT_FALSE(made["effective_tools"].empty());

    json changed = send("PUT", "/api/agents/research-2",
                        {{"name", "Research"}, {"description", "Reads"}, {"system_prompt_prefix", nullptr},
                         {"model", "gpt-x"}, {"temperature", 1.2}, {"max_tool_calls", 5}, {"auto_start", false}});
    EXPECT_FALSE(changed["has_system_prompt_prefix"]);
    EXPECT_EQ(changed["model"], "gpt-x");
    list = send("GET", "/api/agents");
    EXPECT_EQ(list["profiles"].size(), 2u);
    EXPECT_EQ(list["active"].size(), 1u);  // auto-start switched off

    json agent = {{"name", "A"}};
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
        EXPECT_TRUE(json::parse(r.body).contains("detail")) << c.target;
    }
    EXPECT_EQ(send("GET", "/api/agents")["profiles"][1]["name"], "Research");  // refusals changed nothing

    send("PUT", "/api/test/agents/tasks", json::array({{{"id", 1}, {"status", "pending"}, {"title", "T"}}}));
    EXPECT_EQ(send("GET", "/api/agents")["tasks"].size(), 1u);
    EXPECT_TRUE(send("DELETE", "/api/agents/research-2")["deleted"]);
    EXPECT_EQ(send("GET", "/api/agents")["profiles"].size(), 1u);
}

TEST_F(Explorer, ProjectPublishingReadsTheRepositoryAndSimulatesPushAndDeploy) {
    fs::path projects = dir / "data" / "projects";
    write_file(projects / "site" / "index.html", "<h1>hi</h1>");
    write_file(projects / "site" / "vercel.json", "{}");
    ASSERT_TRUE(run_git(projects / "site", {"init", "-q", "-b", "main"}));
    ASSERT_TRUE(run_git(projects / "site", {"remote", "add", "origin", "git@github.com:ada/site.git"}));
    write_file(projects / "plain" / "a.txt", "x");
    send("PUT", "/api/test/projects/timings", {{"push_ms", 0}, {"deploy_ms", 0}, {"build_ms", 60000}});

    json plain = send("GET", "/explore/projects/plain/status");
    EXPECT_FALSE(plain["github_configured"]);
    EXPECT_FALSE(plain["vercel_configured"]);
    EXPECT_FALSE(send("POST", "/explore/projects/plain/github-push", {{"message", "m"}})["success"]);

    json site = send("GET", "/explore/projects/site/status");
    EXPECT_EQ(site["github"]["remote_slug"], "ada/site");
    EXPECT_EQ(site["github"]["github_url"], "https://github.com/ada/site");
    EXPECT_EQ(site["github"]["default_branch"], "main");
    EXPECT_FALSE(site["vercel"]["has_deployment"]);

    EXPECT_TRUE(send("POST", "/explore/projects/site/github-push", {{"message", "Update from Explorer"}})["success"]);
    EXPECT_TRUE(send("POST", "/explore/projects/site/vercel-deploy", {{"production", true}})["success"]);
    json building = send("GET", "/explore/projects/site/status")["vercel"];
    EXPECT_EQ(building["latest_state"], "BUILDING");
    EXPECT_EQ(building["latest_url"], "https://site.vercel.app");
    // A build whose time has passed reads as ready.
    send("PUT", "/api/test/projects/timings", {{"push_ms", 0}, {"deploy_ms", 0}, {"build_ms", 0}});
    EXPECT_TRUE(send("POST", "/explore/projects/site/vercel-deploy", {{"production", true}})["success"]);
    EXPECT_EQ(send("GET", "/explore/projects/site/status")["vercel"]["latest_state"], "READY");

    send("PUT", "/api/test/projects/timings", {{"push_ms", 0}, {"deploy_ms", 0}, {"deploy_fails", true}});
    EXPECT_FALSE(send("POST", "/explore/projects/site/vercel-deploy", {{"production", true}})["success"]);
    EXPECT_EQ(send("GET", "/explore/projects/site/status")["vercel"]["latest_state"], "ERROR");

    for (std::string target : {"/explore/projects/..%2Fslides/status", "/explore/projects/%2Fetc/status",
                               "/explore/projects/nope/status"}) {
        Response r = call("GET", target);
        EXPECT_TRUE(r.status == 400 || r.status == 404 || r.status == 422) << target << " " << r.status;
    }
}

TEST_F(Explorer, SlidesAreServedSandboxedAndConfined) {
    write_file(dir / "data" / "slides" / "deck.HTML", "<script>1</script>");
    write_file(dir / "data" / "slides" / "notes.txt", "n");
    write_file(dir / "data" / "secret.html", "s");
    Response ok = call("GET", "/api/explore/slides/view?path=deck.HTML");
    EXPECT_EQ(ok.status, 200u);
    EXPECT_EQ(ok.body, "<script>1</script>");
    bool sandboxed = false;
    for (auto& [k, v] : ok.headers) sandboxed = sandboxed || (k == "Content-Security-Policy" && v == "sandbox allow-scripts");
    EXPECT_TRUE(sandboxed);
    EXPECT_EQ(call("GET", "/api/explore/slides/view?path=notes.txt").status, 415u);
    EXPECT_EQ(call("GET", "/api/explore/slides/view?path=..%2Fsecret.html").status, 400u);
    EXPECT_EQ(call("GET", "/api/explore/slides/view").status, 422u);
}

TEST_F(Explorer, ContactsNeedTheAccountAndClearedFieldsAreCleared) {
    json signed_out = send("GET", "/api/orvik/contacts");
    EXPECT_FALSE(signed_out["connected"]);
    send("POST", "/api/orvik/contacts", {{"first_name", "A"}}, 401);
    send("POST", "/api/test/orvik/session", {{"email", "ada@example.com"}});

    send("POST", "/api/test/orvik/contacts",
         json::array({{{"name", "Zoe Full"}, {"email", "zoe@x.io"}, {"enterprise", "Acme"}},
                      {{"first_name", "Bob"}, {"last_name", "Stone"}, {"enterprise", "Beta"}},
                      {{"email", "alone@x.io"}}}));
    json made = send("POST", "/api/orvik/contacts",
                     {{"first_name", "Ann"}, {"phone", "+33 1"}, {"enterprise", "Acme"}, {"linkedin", "https://l.in/ann"}},
                     201);
    std::string id = made["id"];

    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        json list = send("GET", "/api/orvik/contacts" + query);
        for (auto& c : list["contacts"]) out.push_back(c.value("first_name", c.value("name", c.value("email", ""))));
        return out;
    };
    EXPECT_EQ(names("?search=ACME"), (std::vector<std::string>{"Zoe Full", "Ann"}));
    EXPECT_EQ(names("?company=Acme&sort=name&order=asc"), (std::vector<std::string>{"Ann", "Zoe Full"}));
    EXPECT_EQ(names("?sort=name&order=desc&limit=2"), (std::vector<std::string>{"Zoe Full", "Bob"}));
    EXPECT_EQ(names("?sort=name&offset=3"), (std::vector<std::string>{"Zoe Full"}));
    EXPECT_EQ(send("GET", "/api/orvik/contacts?limit=1")["total"], 4);

    // A field sent as null is cleared; the ones not sent stay.
    json changed = send("PATCH", "/api/orvik/contacts/" + id, {{"phone", nullptr}, {"job_title", "CTO"}});
    EXPECT_FALSE(changed.contains("phone"));
    EXPECT_EQ(changed["linkedin"], "https://l.in/ann");
    EXPECT_EQ(changed["job_title"], "CTO");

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
    EXPECT_EQ(send("GET", "/api/orvik/contacts")["contacts"].size(), 3u);
}

}  // namespace
}  // namespace wyk::backend
