// In-process tests of document contexts: sources extracted by the worker from pending to ready (or failed),
// paths held to the allowed folders, saved actions, attachment to a conversation and keyword retrieval.
#include <chrono>
#include <thread>

#include "harness.h"

namespace wyk::backend {
namespace {

using namespace harness;

class Contexts : public InProcess {
protected:
    fs::path ws, outside;

    void SetUp() override {
        InProcess::SetUp();
        ws = dir / "ws";
        outside = dir / "outside";
        fs::create_directories(ws);
        fs::create_directories(outside);
        send("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    }

    // The detail once no source is pending any more (the worker runs on its own thread).
    json settled(const std::string& id) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        json c;
        do {
            c = get("/api/contexts/" + id);
            if (c.value("status", "") != "pending") return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "still pending: " << c.dump();
        return c;
    }
    json add_document(const std::string& ctx, const fs::path& file, unsigned want = 201) {
        return send("POST", "/api/contexts/" + ctx + "/sources",
                    {{"source_type", "document"}, {"source_ref", file.string()}, {"display_name", file.filename().string()}},
                    want);
    }
};

TEST_F(Contexts, SourcesMoveFromPendingToReadyOrFailedAndCountTheirText) {
    write_file(ws / "plans & #1" / "budget plan.md", "# Budget\n\nThe budget for Q4 is forty thousand.\n\nHiring é later.\n");
    write_file(ws / "notes.txt", "Meeting notes about the launch.\n");
    write_file(ws / "old.doc", std::string("\xD0\xCF\x11\xE0 binary", 11));
    json created = send("POST", "/api/contexts", {{"name", "Q4"}});
    std::string id = created["id"];
    EXPECT_EQ(created["status"], "ready");
    EXPECT_FALSE(created.contains("description") && created["description"] != "");

    // Held while pending, so the page sees the state the poll follows; a shorter delay releases it at once.
    send("POST", "/api/test/contexts/delay", {{"ms", 60000}});
    json first = add_document(id, ws / "plans & #1" / "budget plan.md");
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(get("/api/contexts/" + id)["status"], "pending");
    send("POST", "/api/test/contexts/delay", {{"ms", 0}});
    add_document(id, ws / "notes.txt");
    add_document(id, ws / "old.doc");

    json c = settled(id);
    EXPECT_EQ(c["status"], "ready");
    EXPECT_EQ(c["source_count"], 3);
    ASSERT_EQ(c["sources"].size(), 3u);
    const json& md = c["sources"][0];
    EXPECT_EQ(md["display_name"], "budget plan.md");
    EXPECT_EQ(md["status"], "ready");
    EXPECT_EQ(md["chunk_count"], 1);
    // Characters, not bytes: "é" counts once.
    EXPECT_EQ(md["char_count"], 64);
    EXPECT_EQ(c["sources"][2]["status"], "failed");
    EXPECT_FALSE(c["sources"][2].value("error", "").empty());
    EXPECT_EQ(c["chunk_count"], 2);
    EXPECT_EQ(get("/api/contexts")[0]["source_count"], 3);

    // The same file twice is refused; a removed source takes its chunks along.
    add_document(id, ws / "notes.txt", 409);
    send("DELETE", "/api/contexts/" + id + "/sources/" + c["sources"][1]["id"].get<std::string>(), nullptr);
    EXPECT_EQ(get("/api/contexts/" + id)["chunk_count"], 1);
}

TEST_F(Contexts, RefusesPathsOutsideTheAllowedFoldersAndOtherKinds) {
    write_file(outside / "secret.txt", "secret");
    write_file(ws / "run.sh", "echo hi");
    fs::create_symlink(outside / "secret.txt", ws / "link.txt");
    std::string id = send("POST", "/api/contexts", {{"name", "X"}})["id"];
    struct Case {
        std::string ref;
        unsigned status;
    };
    for (const Case& k : std::vector<Case>{{(outside / "secret.txt").string(), 403},
                                           {(ws / "link.txt").string(), 403},
                                           {(ws / ".." / "outside" / "secret.txt").string(), 403},
                                           {"secret.txt", 422},
                                           {(ws / "run.sh").string(), 422},
                                           {(ws / "missing.txt").string(), 404}})
        send("POST", "/api/contexts/" + id + "/sources",
             {{"source_type", "document"}, {"source_ref", k.ref}, {"display_name", "x"}}, k.status);
    send("POST", "/api/contexts/" + id + "/sources", {{"source_type", "url"}, {"source_ref", "x"}}, 422);
    EXPECT_EQ(get("/api/contexts/" + id)["source_count"], 0);
    get("/api/contexts/..", 400);
    get("/api/contexts/abc", 404);
}

TEST_F(Contexts, AttachedContextsAnswerRetrievalWithTheSourcesNames) {
    write_file(ws / "budget.md", "The budget for Q4 is forty thousand.\n\nUnrelated words here.\n");
    std::string id = send("POST", "/api/contexts", {{"name", "Finance"}, {"description", "money"}})["id"];
    add_document(id, ws / "budget.md");
    json action = send("POST", "/api/actions", {{"title", "Weekly report"}, {"prompt", "Summarise the budget changes"}}, 201);
    send("POST", "/api/contexts/" + id + "/sources",
         {{"source_type", "action"}, {"source_ref", action["id"]}, {"display_name", "Weekly report"}}, 201);
    EXPECT_EQ(settled(id)["chunk_count"], 2);
    EXPECT_EQ(get("/api/actions").size(), 1u);

    send("POST", "/conversations", {{"id", "conv-1"}, {"title", "Talk"}}, 201);
    json attached = send("POST", "/conversations/conv-1/contexts/" + id, nullptr);
    ASSERT_EQ(attached["attached_contexts"].size(), 1u);
    EXPECT_EQ(attached["attached_contexts"][0]["name"], "Finance");
    send("POST", "/conversations/conv-1/contexts/ffff", nullptr, 404);
    // A renamed context is listed under its new name where it is attached.
    send("PATCH", "/api/contexts/" + id, {{"name", "Money"}, {"description", ""}});
    EXPECT_EQ(get("/conversations/conv-1/contexts")["attached_contexts"][0]["name"], "Money");

    json hits = send("POST", "/api/contexts/retrieve", {{"conversation_id", "conv-1"}, {"query", "What is the budget?"}});
    ASSERT_EQ(hits["hits"].size(), 2u);
    std::set<std::string> names;
    for (const auto& h : hits["hits"]) names.insert(h["display_name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"budget.md", "Weekly report"}));
    json one = send("POST", "/api/contexts/retrieve", {{"conversation_id", "conv-1"}, {"query", "forty"}, {"top_k", 1}});
    ASSERT_EQ(one["hits"].size(), 1u);
    EXPECT_NE(one["hits"][0]["text"].get<std::string>().find("forty thousand"), std::string::npos);
    // A top_k that is sent must be a whole number of at least one; null is refused too.
    for (const json& k : {json(0), json(-2), json(1.5), json("3"), json(nullptr)})
        EXPECT_EQ(send("POST", "/api/contexts/retrieve", {{"conversation_id", "conv-1"}, {"query", "x"}, {"top_k", k}},
                       422)["detail"],
                  "top_k must be a positive integer")
            << k;
    // Quotes and operators in the query are words, never query syntax.
    send("POST", "/api/contexts/retrieve", {{"conversation_id", "conv-1"}, {"query", "\"budget OR NEAR(*"}});

    // Deleting the context detaches it from the conversation.
    send("DELETE", "/api/contexts/" + id, nullptr);
    EXPECT_EQ(get("/conversations/conv-1/contexts")["attached_contexts"].size(), 0u);
    EXPECT_EQ(send("POST", "/api/contexts/retrieve", {{"conversation_id", "conv-1"}, {"query", "budget"}})["hits"].size(), 0u);
}

}  // namespace
}  // namespace wyk::backend
