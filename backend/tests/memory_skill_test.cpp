// In-process tests of the memory texts, worker memory, account memory and learned skills routes, with a
// recording client on the event hub for what they announce.
#include "harness.h"
#include "services/agent_instructions.h"
#include "services/cloud.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Adds a recorder to the in-process fixture, so that a test can check both the answer of a route
// and the frames the route sent. Frames pile up in the recorder until they are taken, so a test
// that compares an exact list looks after each step.
class MemorySkills : public InProcess {
protected:
    // Registered with the hub in SetUp and read by the tests, so both sides work on the same
    // recorder.
    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();

    void SetUp() override {
        // The base goes first, because the next line already uses app.
        InProcess::SetUp();
        app->events.add(events);
    }

    // The categories of the "memory_updated" frames sent since the last look, in order.
    std::vector<std::string> memory_updates() {
        std::vector<std::string> out;
        // take() empties the recorder, so frames of other types are dropped here too. A test that
        // wants them, such as the one for "skill_learned", has to take them before it calls this.
        for (const auto& f : events->take())
            if (f["type"] == "memory_updated") out.push_back(f["category"]);
        return out;
    }
};

using Strings = std::vector<std::string>;

TEST_F(MemorySkills, MemoryTextsAreKeptPerCategoryAndAnnounced) {
    // A category that was never written reads as an empty text, not as an error.
    EXPECT_EQ(get("/memory/my_human")["content"], "");
    send("PUT", "/memory/my_human", {{"content", "Likes **tea**"}});
    EXPECT_EQ(get("/memory/my_human")["content"], "Likes **tea**");
    EXPECT_EQ(memory_updates(), Strings{"my_human"});

    // An encoded category is one segment, decoded: "a/b c" is its own category, not a path.
    send("PUT", "/memory/a%2Fb%20c", {{"content", "x"}});
    EXPECT_EQ(get("/memory/a%2Fb%20c")["content"], "x");
    // Had the slash been decoded before the path was split, the write could have landed under "a".
    // The empty text shows that it did not.
    EXPECT_EQ(get("/memory/a")["content"], "");
    EXPECT_EQ(memory_updates(), Strings{"a/b c"});

    // The soul is its own text and changes nothing else; it is not announced as memory.
    send("PUT", "/soul", {{"content", "Curious and kind"}});
    EXPECT_EQ(get("/soul")["content"], "Curious and kind");
    // A memory category that happens to be named "soul" does not share its text with /soul.
    EXPECT_EQ(get("/memory/soul")["content"], "");
    EXPECT_TRUE(memory_updates().empty());

    // The bodies are raw text, so that wrong shapes can be sent as they are. The rows cover
    // content that is absent or of another type, a body that is not an object, a control character
    // in the category, a byte that is never valid UTF-8, a category of 101 characters and a null
    // soul.
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        unsigned status;
    } refused[] = {
        {"PUT", "/memory/my_human", R"({"text":"x"})", 422},
        {"PUT", "/memory/my_human", R"({"content":7})", 422},
        {"PUT", "/memory/my_human", R"(["content"])", 422},
        {"PUT", "/memory/bad%01name", R"({"content":"x"})", 422},
        {"PUT", "/memory/bad%FFname", R"({"content":"x"})", 422},
        {"PUT", "/memory/" + std::string(101, 'c'), R"({"content":"x"})", 422},
        {"PUT", "/soul", R"({"content":null})", 422},
    };
    for (const auto& c : refused) EXPECT_EQ(call(c.method, c.target, c.body).status, c.status) << c.target << c.body;
    // A refused write must leave no trace: the first text still stands and no frame was sent.
    EXPECT_EQ(get("/memory/my_human")["content"], "Likes **tea**");
    EXPECT_TRUE(memory_updates().empty());
}

TEST_F(MemorySkills, WorkerMemoryWritesGoToTheItemsOwnCategory) {
    // Worker memory needs a signed-in user, unlike the /memory texts, which the test above writes
    // without signing in.
    EXPECT_EQ(call("GET", "/api/orvik/worker-memory/").status, 401u);
    sign_in();

    // The category in the body is accepted because it equals the one in the path; the table below
    // sends a different one and gets 422.
    json a = send("POST", "/api/orvik/worker-memory/general",
                  {{"key", "client_preferences"}, {"value", " Tea, no sugar "}, {"category", "general"},
                   {"document_id", "doc-1"}, {"document_name", "Brief.pdf"}},
                  201);
    // Without a category in the body the path decides. The document members left out here read
    // back as null.
    json b = send("POST", "/api/orvik/worker-memory/projects", {{"key", "wyk"}, {"value", "Desktop agent"}}, 201);
    EXPECT_EQ(a["category"], "general");
    EXPECT_EQ(a["document_id"], "doc-1");
    EXPECT_EQ(b["category"], "projects");
    EXPECT_EQ(b["document_id"], nullptr);
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // further macro arguments. A list of one element needs none.
    EXPECT_EQ(memory_updates(), (Strings{"general", "projects"}));
    // The path without a category lists the items of both categories, the path with one lists just
    // its own.
    EXPECT_EQ(get("/api/orvik/worker-memory/")["entries"].size(), 2u);
    EXPECT_EQ(get("/api/orvik/worker-memory/general")["entries"].size(), 1u);

    std::string a_path = "/api/orvik/worker-memory/general/" + std::to_string(a["id"].get<int64_t>());
    // The same id under a category the item is not in, to show that the id alone does not reach
    // it.
    std::string a_elsewhere = "/api/orvik/worker-memory/projects/" + std::to_string(a["id"].get<int64_t>());
    // The two 409 rows are key clashes within one category: a second "client_preferences" in
    // general, and a move of the first item to projects under the key "wyk", which the second item
    // already holds there. Keys and values made of spaces count as empty, and an id that is not a
    // number is 404 like an unknown one.
    RequestCase refused[] = {
        // the path names where the item lives: another category's path does not reach it
        {"PUT", a_elsewhere, {{"value", "x"}}, 404},
        {"DELETE", a_elsewhere, nullptr, 404},
        {"PUT", "/api/orvik/worker-memory/general/abc", {{"value", "x"}}, 404},
        {"POST", "/api/orvik/worker-memory/general", {{"key", "client_preferences"}, {"value", "again"}}, 409},
        {"POST", "/api/orvik/worker-memory/general", {{"key", "k"}, {"value", "v"}, {"category", "projects"}}, 422},
        {"POST", "/api/orvik/worker-memory/general", {{"key", "k"}, {"value", "   "}}, 422},
        {"POST", "/api/orvik/worker-memory/general", {{"key", " "}, {"value", "v"}}, 422},
        {"POST", "/api/orvik/worker-memory/general", {{"key", "k"}, {"value", "v"}, {"document_id", true}}, 422},
        {"PUT", a_path, {{"value", "v"}, {"key", 5}}, 422},
        {"PUT", a_path, {{"key", "wyk"}, {"category", "projects"}}, 409},
    };
    for (const auto& c : refused) EXPECT_EQ(call(c).status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_TRUE(memory_updates().empty());

    // A change without a key keeps the key; only the members sent change.
    json changed = send("PUT", a_path, {{"value", "Coffee"}});
    EXPECT_EQ(changed["key"], "client_preferences");
    // A member left out keeps its stored value, while one sent as null is cleared, as the move
    // below does with document_id.
    EXPECT_EQ(changed["document_name"], "Brief.pdf");
    EXPECT_EQ(memory_updates(), Strings{"general"});

    // Moving to another category announces both lists.
    json moved = send("PUT", a_path, {{"category", "knowledge"}, {"document_id", nullptr}, {"document_name", nullptr}});
    EXPECT_EQ(moved["category"], "knowledge");
    EXPECT_EQ(moved["document_id"], nullptr);
    // The category the item left comes first, then the one it joined.
    EXPECT_EQ(memory_updates(), (Strings{"general", "knowledge"}));
    EXPECT_TRUE(get("/api/orvik/worker-memory/general")["entries"].empty());

    // The old path is of no use after the move, since the item now lives in knowledge; the id
    // stays the same.
    std::string moved_path = "/api/orvik/worker-memory/knowledge/" + std::to_string(a["id"].get<int64_t>());
    EXPECT_EQ(send("DELETE", moved_path)["deleted"], a["id"]);
    EXPECT_EQ(call("DELETE", moved_path).status, 404u);
    // Only the item in projects is left. The list answers without the trailing slash as well.
    EXPECT_EQ(get("/api/orvik/worker-memory")["entries"].size(), 1u);
}

// The Deep Memory section writes every item through the "deep_memory" path, whatever the item's category.
TEST_F(MemorySkills, DeepMemoryPathWritesItemsOfEveryCategory) {
    sign_in();
    const std::string deep = "/api/orvik/worker-memory/deep_memory";
    // The item lands in the category of the body, although the path says deep_memory. On the path
    // of general the same difference would be refused.
    json made = send("POST", deep, {{"key", "pdf_reader"}, {"value", "Okular"}, {"category", "preferences"},
                                    {"document_id", nullptr}, {"document_name", nullptr}}, 201);
    EXPECT_EQ(made["category"], "preferences");
    // With no category in the body the item falls back to the path's own name, deep_memory.
    json plain = send("POST", deep, {{"key", "note"}, {"value", "v"}}, 201);
    EXPECT_EQ(plain["category"], "deep_memory");
    EXPECT_EQ(memory_updates(), (Strings{"preferences", "deep_memory"}));
    // Only here is the body's category read as the item's; elsewhere a category of another type just differs.
    EXPECT_EQ(send("POST", deep, {{"key", "k"}, {"value", "v"}, {"category", 5}}, 422)["detail"],
              "Field must be a string: category");
    EXPECT_EQ(send("POST", "/api/orvik/worker-memory/general", {{"key", "k"}, {"value", "v"}, {"category", 5}},
                   422)["detail"],
              "The item's category differs from the category of the path");
    EXPECT_TRUE(memory_updates().empty());
    // The item is stored in preferences, yet its id is reached through deep_memory. Between two
    // other categories such a path gives 404.
    std::string item = deep + "/" + std::to_string(made["id"].get<int64_t>());

    json changed = send("PUT", item, {{"key", "pdf_reader"}, {"value", "Evince"}, {"category", "preferences"}});
    EXPECT_EQ(changed["value"], "Evince");
    EXPECT_EQ(changed["category"], "preferences");
    EXPECT_EQ(memory_updates(), Strings{"preferences"});
    json moved = send("PUT", item, {{"category", "knowledge"}});
    EXPECT_EQ(moved["category"], "knowledge");
    EXPECT_EQ(get("/api/orvik/worker-memory/knowledge")["entries"].size(), 1u);
    // Drops the frames of the move, so that the check after the delete sees only what the delete
    // sent.
    memory_updates();

    EXPECT_EQ(send("DELETE", item)["deleted"], made["id"]);
    // The frame names the category the item was in, not the path used to delete it.
    EXPECT_EQ(memory_updates(), Strings{"knowledge"});
    EXPECT_TRUE(get("/api/orvik/worker-memory/knowledge")["entries"].empty());
    EXPECT_EQ(call("DELETE", item).status, 404u);
    EXPECT_EQ(call("PUT", deep + "/999", R"({"value":"x"})").status, 404u);
}

TEST_F(MemorySkills, AccountMemoryIsWrittenWholeAndCheckedFirst) {
    sign_in();
    // An account that has saved nothing still reads as a full record, with null fields and an
    // empty preferences object, so it can be changed and sent back.
    json record = get("/api/orvik/account-memory");
    EXPECT_EQ(record["profile"]["first_name"], nullptr);
    EXPECT_EQ(record["company"]["tax_information"], nullptr);
    EXPECT_EQ(record["preferences"], json::object());

    record["profile"]["first_name"] = "Ada";
    record["profile"]["bio"] = "Mathematician";
    record["profile"]["pronouns"] = "she";  // a field the forms do not show survives
    record["profile"]["phone"] = "";
    record["preferences"] = {{"tone", "short"}};
    json saved = send("PUT", "/api/orvik/account-memory", record);
    EXPECT_EQ(saved["profile"]["first_name"], "Ada");
    EXPECT_EQ(saved["profile"]["pronouns"], "she");
    EXPECT_EQ(saved["profile"]["phone"], nullptr);  // emptied fields are stored as null

    // Without preferences the stored ones stay.
    json company_only = {{"profile", saved["profile"]}, {"company", {{"name", "Analytical Engines"}}}};
    json second = send("PUT", "/api/orvik/account-memory", company_only);
    EXPECT_EQ(second["company"]["name"], "Analytical Engines");
    // The company is replaced as a whole: website was not sent, so it reads as null.
    EXPECT_EQ(second["company"]["website"], nullptr);
    EXPECT_EQ(second["preferences"]["tone"], "short");

    // A field of the wrong type, a missing company, a profile that is not an object and a bio of
    // 10001 characters.
    for (const json& bad : {json{{"profile", {{"first_name", 3}}}, {"company", json::object()}},
                            json{{"profile", json::object()}},
                            json{{"profile", "Ada"}, {"company", json::object()}},
                            json{{"profile", {{"bio", std::string(10001, 'x')}}}, {"company", json::object()}}})
        EXPECT_EQ(call("PUT", "/api/orvik/account-memory", bad.dump()).status, 422u) << bad;
    // Compares the whole record, so a bad body that was stored in part before its refusal would
    // show up here.
    EXPECT_EQ(get("/api/orvik/account-memory"), second);

    // the agent is told the profile and the company, without their empty fields
    std::string told = agent_instructions(*app, cloud::current_workspace(*app), "hi").text;
    // The field bio is told under the label "About". The text has to match across its line ends,
    // so a line added between the two fields would fail the check.
    EXPECT_NE(told.find("## The user's profile\n- First name: Ada\n- About: Mathematician\n"), std::string::npos) << told;
    EXPECT_NE(told.find("## The user's company\n- Name: Analytical Engines\n"), std::string::npos) << told;
    // The phone was sent as an empty string and stored as null, so not even its label may appear.
    EXPECT_EQ(told.find("Phone"), std::string::npos) << told;
}

// Writes one item of each kind in the first workspace, then switches to a new organisation and
// reads the same paths. All three must come back empty.
TEST_F(MemorySkills, MemoryBelongsToTheActiveWorkspace) {
    sign_in();
    send("PUT", "/memory/my_human", {{"content", "personal"}});
    send("POST", "/api/orvik/worker-memory/general", {{"key", "k"}, {"value", "v"}}, 201);
    send("POST", "/api/skills/learned", {{"skill_id", "s"}, {"title", "S"}}, 201);
    json org = send("POST", "/api/orvik/organisations/create", {{"name", "Team"}}, 201);
    // Accepts the id either at the top of the answer or inside an "organisation" member.
    std::string org_id = org.contains("id") ? org["id"] : org["organisation"]["id"];
    send("POST", "/api/orvik/organisations/switch", {{"org_id", org_id}});
    EXPECT_EQ(get("/memory/my_human")["content"], "");
    EXPECT_TRUE(get("/api/orvik/worker-memory")["entries"].empty());
    EXPECT_TRUE(get("/api/skills/learned").empty());
}

TEST_F(MemorySkills, SkillsListCreateChangeDelete) {
    json created = send("POST", "/api/skills/learned",
                        {{"skill_id", "fix-hydration"},
                         {"title", "Fix hydration"},
                         {"problem", "Mismatch"},
                         {"solution", "1. Render on the client"},
                         {"tags", {" nextjs ", "react", "nextjs"}},
                         {"category", "debugging"},
                         {"icon", "🔧"}},
                        201);
    // Tags are trimmed before repeats are dropped, so " nextjs " and "nextjs" become one, and the
    // order of first appearance stays.
    EXPECT_EQ(created["tags"], json({"nextjs", "react"}));
    EXPECT_EQ(created["times_used"], 0);
    EXPECT_EQ(created["favicon_url"], nullptr);
    send("POST", "/api/skills/learned", {{"skill_id", "plain"}, {"title", "Plain"}}, 201);
    json list = get("/api/skills/learned");
    // An ASSERT, because the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["category"], "debugging");
    // The skill created last comes first. Left out, the category becomes "other" and the tags an
    // empty array, not null.
    EXPECT_EQ(list[0]["category"], "other");
    EXPECT_EQ(list[0]["tags"], json::array());

    // A skill_id with capitals, spaces, dots or slashes, an empty one and one of 101 characters
    // are refused. Tags must be an array of strings throughout. An icon may be a short text such
    // as an emoji or a well-formed URL, so a URL with a space and a text of 40 characters both
    // fail. A PATCH may leave the title out but not blank it.
    RequestCase refused[] = {
        {"POST", "/api/skills/learned", {{"skill_id", "Fix It"}, {"title", "t"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "../x"}, {"title", "t"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", ""}, {"title", "t"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", std::string(101, 'a')}, {"title", "t"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "fix-hydration"}, {"title", "again"}}, 409},
        {"POST", "/api/skills/learned", {{"skill_id", "no-title"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "t"}, {"title", "t"}, {"tags", "a,b"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "t"}, {"title", "t"}, {"tags", {"a", 1}}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "t"}, {"title", "t"}, {"icon", "http://a b/x.png"}}, 422},
        {"POST", "/api/skills/learned", {{"skill_id", "t"}, {"title", "t"}, {"icon", std::string(40, 'x')}}, 422},
        {"PATCH", "/api/skills/learned/missing", {{"title", "t"}}, 404},
        {"PATCH", "/api/skills/learned/plain", {{"title", "  "}}, 422},
        {"DELETE", "/api/skills/learned/missing", nullptr, 404},
    };
    for (const auto& c : refused) EXPECT_EQ(call(c).status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(get("/api/skills/learned").size(), 2u);

    // A null clears the icon, and the tags sent replace the old list instead of being added to it.
    json changed = send("PATCH", "/api/skills/learned/fix-hydration",
                        {{"title", "Fix hydration mismatch"}, {"icon", nullptr}, {"tags", {"ssr"}}});
    EXPECT_EQ(changed["title"], "Fix hydration mismatch");
    EXPECT_EQ(changed["icon"], nullptr);
    EXPECT_EQ(changed["tags"], json({"ssr"}));
    EXPECT_EQ(changed["problem"], "Mismatch");  // members not sent stay
    EXPECT_EQ(send("PATCH", "/api/skills/learned/fix-hydration", {{"icon", "https://example.com/i.png"}})["icon"],
              "https://example.com/i.png");

    EXPECT_EQ(send("DELETE", "/api/skills/learned/fix-hydration")["deleted"], "fix-hydration");
    EXPECT_EQ(get("/api/skills/learned").size(), 1u);
    // Nothing the user does here is announced as learned.
    for (const auto& f : events->take()) EXPECT_NE(f["type"], "skill_learned");
}

// Writes through the agent's test routes. Unlike a skill created by the user, one learned by the
// agent is announced.
TEST_F(MemorySkills, TheAgentsChangesAreAnnounced) {
    json skill = send("POST", "/api/test/agent/skill",
                      {{"skill_id", "learned"},
                       {"title", "Learned"},
                       {"tags", {"a"}},
                       {"category", "workflow"},
                       {"favicon_url", "https://example.com/favicon.ico"},
                       {"times_used", 3}},
                      201);
    // The agent's route takes a favicon and a starting count, where the user's route above
    // answered with null and 0.
    EXPECT_EQ(skill["favicon_url"], "https://example.com/favicon.ico");
    EXPECT_EQ(skill["times_used"], 3);
    auto frames = events->take();
    ASSERT_EQ(frames.size(), 1u);
    // Compares the whole frame, so a member added to it, such as the count or the favicon, needs a
    // change here too.
    EXPECT_EQ(frames[0], json({{"type", "skill_learned"},
                               {"skill_id", "learned"},
                               {"title", "Learned"},
                               {"category", "workflow"},
                               {"tags", {"a"}}}));
    // The favicon must not be just any URL: a "javascript:" one is refused.
    EXPECT_EQ(call("POST", "/api/test/agent/skill",
                   json({{"skill_id", "x"}, {"title", "X"}, {"favicon_url", "javascript:alert(1)"}}).dump())
                  .status,
              422u);

    // This route takes two shapes: a category with content writes the memory text, a category with
    // key and value writes a worker memory item.
    send("POST", "/api/test/agent/memory", {{"category", "my_human"}, {"content", "Prefers French"}});
    EXPECT_EQ(get("/memory/my_human")["content"], "Prefers French");
    send("POST", "/api/test/agent/memory", {{"category", "computer"}, {"key", "os"}, {"value", "Debian"}});
    // A key that already exists is no conflict for the agent, unlike the 409 of the user's POST,
    // and the second write is announced like the first.
    send("POST", "/api/test/agent/memory", {{"category", "computer"}, {"key", "os"}, {"value", "Debian 12"}});
    EXPECT_EQ(memory_updates(), (Strings{"my_human", "computer", "computer"}));
    sign_in();
    // the items above were written signed out; the signed-in workspace starts empty
    EXPECT_TRUE(get("/api/orvik/worker-memory/computer")["entries"].empty());
    // Written again after signing in, the item goes to the signed-in workspace and shows up there
    // once.
    send("POST", "/api/test/agent/memory", {{"category", "computer"}, {"key", "os"}, {"value", "Debian 12"}});
    json entries = get("/api/orvik/worker-memory/computer")["entries"];
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["value"], "Debian 12");
}

}  // namespace
}  // namespace wyk::backend
