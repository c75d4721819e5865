// What the stand-in sends the configured model besides the conversation: the instructions built from what
// the agent knows (profile text, soul, memory, skills), the skills counted when used, and empty answers told.
#include <atomic>
#include <sstream>

#include "harness.h"
#include "core/text.h"
#include "services/agent_instructions.h"
#include "services/attachments.h"

namespace {

using namespace wyk::backend::harness;
using wyk::backend::bounded;
using wyk::backend::relevant_skills;
using wyk::backend::SkillTerms;

// Puts the token header on each request, so that the tests need not repeat it.
HttpAnswer call(uint16_t port, http::verb method, const std::string& target, const std::string& body = "") {
    return http_call(port, method, target, {{"X-WYK-Token", kToken}}, body);
}

// Reads the events out of a streamed answer: lines starting with "data: " lose those six
// characters and are parsed as JSON, others are skipped. The closing [DONE] is not JSON and would
// make the parser throw, so it is left out. The lines must end in a bare newline, as a carriage
// return would defeat that comparison.
std::vector<json> chunks_of(const std::string& sse) {
    std::vector<json> out;
    std::istringstream in(sse);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("data: ", 0) == 0 && line != "data: [DONE]") out.push_back(json::parse(line.substr(6)));
    return out;
}

// Joins the text pieces in the order they came; errors are not part of the result and are read
// with error_of.
std::string texts(const std::vector<json>& chunks) {
    std::string out;
    for (const auto& c : chunks)
        if (c["type"] == "text-delta") out += c["delta"].get<std::string>();
    return out;
}

// Gives the first error, or an empty string if there was none, which is what a test of a good
// answer compares with.
std::string error_of(const std::vector<json>& chunks) {
    for (const auto& c : chunks)
        if (c["type"] == "error") return c["errorText"];
    return "";
}

class ModelInstructions : public ::testing::Test {
protected:
    // Declared before the backend, whose initialiser reads temp.path. Members are destroyed in
    // reverse order, so the directory also outlives the backend.
    TempDir temp{"wyk-model-instructions"};
    StandInProcess backend{temp.path};
    uint16_t port = 0;

    void TearDown() override {
        // A test that ended before its launch has no process to stop.
        if (backend.pid > 0) {
            EXPECT_TRUE(backend.stop());
        }
    }

    void launch(const ModelServer& model) {
        ASSERT_TRUE(backend.launch(temp.path / "data", {{"WYK_MODEL_BASE_URL", model.base()},
                                                        {"WYK_MODEL_API_KEY", ""},
                                                        {"WYK_MODEL_NAME", "tiny"}}));
        port = backend.port;
    }

    // Returns nothing because ASSERT leaves the function with a plain return. A helper with a
    // result, such as ask, has to use EXPECT instead.
    void post(http::verb method, const std::string& target, const json& body) {
        HttpAnswer a = call(port, method, target, body.dump());
        ASSERT_LT(a.status, 300u) << target << ": " << a.body;
    }

    // Sends only the new message. Earlier turns come from the stored conversation with the same
    // id, which is how a second question still carries the files of the first.
    std::vector<json> ask(const std::string& conversation, const std::string& text) {
        json body = {{"conversation_id", conversation}, {"messages", {{{"role", "user"}, {"content", text}}}}};
        HttpAnswer a = call(port, http::verb::post, "/chat/agent/completions/org1", body.dump());
        EXPECT_EQ(a.status, 200u) << a.body;
        return chunks_of(a.body);
    }

    // A map keyed by skill_id, so that comparisons do not depend on the order of the list.
    std::map<std::string, int64_t> uses() {
        std::map<std::string, int64_t> out;
        for (const auto& s : json::parse(call(port, http::verb::get, "/api/skills/learned").body))
            out[s["skill_id"]] = s["times_used"];
        return out;
    }
};

// The system message of the model's nth request.
std::string system_of(ModelServer& model, size_t n) {
    auto bodies = model.bodies();
    // Gives a readable placeholder instead of failing, so that a missed search prints the cause. A
    // check that some text is absent would pass on a placeholder, so pair it with one for text
    // that is present.
    if (bodies.size() <= n) return "<no request " + std::to_string(n) + ">";
    const json& messages = bodies[n]["messages"];
    if (messages.empty() || messages[0]["role"] != "system") return "<no system message>";
    return messages[0]["content"];
}

TEST_F(ModelInstructions, WhatTheUserTaughtReachesTheModelAndUsedSkillsAreCounted) {
    ModelServer model(ModelServer::streaming({"Sure."}));
    launch(model);
    post(http::verb::put, "/memory/my_human", {{"content", "# My Human\nName: Ada, writes compilers."}});
    post(http::verb::put, "/soul", {{"content", "You answer like a patient teacher."}});
    post(http::verb::post, "/api/test/agent/memory", {{"category", "preferences"}, {"key", "editor"}, {"value", "vim"}});
    post(http::verb::post, "/api/test/agent/skill",
         {{"skill_id", "cmake-cache"}, {"title", "Fix stale CMake cache"}, {"tags", {"cmake", "build"}},
          {"problem", "Configure keeps an old compiler."}, {"solution", "Delete CMakeCache.txt and configure again."}});
    post(http::verb::post, "/api/test/agent/skill",
         {{"skill_id", "git-rebase"}, {"title", "Untangle a rebase"}, {"tags", {"git"}},
          {"problem", "Conflicts everywhere."}, {"solution", "Abort and merge instead."}});

    // a fact of the computer scan the user did not keep in the review stays out; their own notes of it go in
    post(http::verb::post, "/api/test/agent/memory", {{"category", "computer"}, {"key", "disk"}, {"value", "12.0 GB free"}});
    post(http::verb::post, "/api/test/agent/memory", {{"category", "computer"}, {"key", "backup"}, {"value", "USB drive"}});

    // The question shares "cmake" and "build" with the tags of the first skill and nothing with
    // those of the second.
    ask("conv_i", "My cmake build picks the wrong compiler");
    std::string first = system_of(model, 0);
    // every skill with its problem and solution, the one the question is about first
    for (const char* known : {"Ada, writes compilers", "patient teacher", "editor: vim", "Delete CMakeCache.txt",
                              "Configure keeps an old compiler.", "Untangle a rebase", "Conflicts everywhere.",
                              "Abort and merge instead", "backup: USB drive"})
        EXPECT_NE(first.find(known), std::string::npos) << known << " missing from:\n" << first;
    EXPECT_LT(first.find("Delete CMakeCache.txt"), first.find("Abort and merge instead")) << first;
    EXPECT_EQ(first.find("12.0 GB free"), std::string::npos) << first;
    // The instructions go in the system message; the user's question arrives as the last message,
    // unchanged.
    EXPECT_EQ(model.bodies()[0]["messages"].back()["content"], "My cmake build picks the wrong compiler");
    // Both skills were told to the model, but only the one matching the question counts as used.
    EXPECT_EQ(uses(), (std::map<std::string, int64_t>{{"cmake-cache", 1}, {"git-rebase", 0}}));

    // a memory added now changes the next request; a question about no skill counts none
    post(http::verb::post, "/api/test/agent/memory", {{"category", "general"}, {"key", "pet"}, {"value", "a cat named Io"}});
    ask("conv_i", "Say hello");
    // The second request of the same conversation: instructions are built anew, not kept from the
    // first turn.
    EXPECT_NE(system_of(model, 1).find("pet: a cat named Io"), std::string::npos) << system_of(model, 1);
    EXPECT_EQ(uses(), (std::map<std::string, int64_t>{{"cmake-cache", 1}, {"git-rebase", 0}}));
}

TEST_F(ModelInstructions, InstructionsStayBoundedWhateverIsStored) {
    ModelServer model(ModelServer::streaming({"ok"}));
    launch(model);
    // TAIL stands after 307200 other characters, so finding it would mean that the text went
    // through uncut.
    post(http::verb::put, "/memory/my_human", {{"content", std::string(300 * 1024, 'a') + "TAIL"}});
    post(http::verb::put, "/soul", {{"content", std::string(300 * 1024, 's')}});
    // Another 160000 bytes of values, on top of the two texts of 300 KiB each.
    for (int i = 0; i < 40; ++i)
        post(http::verb::post, "/api/test/agent/memory",
             {{"category", "general"}, {"key", "k" + std::to_string(i)}, {"value", std::string(4000, 'v')}});
    ask("conv_b", "hi");
    std::string system = system_of(model, 0);
    EXPECT_LE(system.size(), wyk::backend::kMaxInstructionBytes);
    EXPECT_EQ(system.find("TAIL"), std::string::npos);
    EXPECT_NE(system.find("## What you remember"), std::string::npos) << "every part keeps its place";
}

// A model that sends nothing: the answer says so, and that is kept, never an empty answer.
TEST_F(ModelInstructions, EmptyAnswersAreToldNeverKeptEmpty) {
    // A well-formed stream that ends at once, without a piece of text, as opposed to a broken
    // connection.
    ModelServer model([&](const ModelServer::Request&, tcp::socket& s) {
        ModelServer::head(s);
        ModelServer::piece(s, "data: [DONE]\n\n");
        ModelServer::end(s);
    });
    launch(model);
    auto chunks = ask("conv_t0", "say nothing");
    // The message comes as an error event, so the text of the answer stays empty.
    EXPECT_EQ(error_of(chunks), "The model sent an empty answer.");
    EXPECT_EQ(texts(chunks), "");
}

// Files attached with the paperclip reach the model as their content, read by the stand-in: a picture as an
// image part, a text or PDF as its text under its name; a file outside the allowed folders, or gone, is not
// read and the answer says so. The next turn reads them again; the stored message keeps them as files.
TEST_F(ModelInstructions, AttachedFilesReachTheModelAsTheirContent) {
    ModelServer model(ModelServer::streaming({"Seen."}));
    // Kept in base64, since the model must receive exactly this string again in the data URL.
    const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    fs::path ws = temp.path / "home" / "wyk-workspace";
    fs::create_directories(ws);
    write_file(ws / "red.png", *wyk::backend::from_base64(png));
    write_file(ws / "notes.txt", "The answer is forty-two.\n");
    write_file(ws / "report.pdf", minimal_pdf());
    write_file(ws / "long.md", std::string(200 * 1024, 'x') + "TAIL");
    // This file exists, so its refusal can only come from where it lies, beside the home folder
    // and not in the workspace.
    write_file(temp.path / "outside.txt", "secret outside");
    launch(model);
    auto line = [](const std::string& name, const fs::path& p) { return "- " + name + " → local path: " + p.string(); };
    std::string asked = "What do these say?\n\n[Attached files]\n" + line("red.png", ws / "red.png") + "\n" +
                        line("notes.txt", ws / "notes.txt") + "\n" + line("report.pdf", ws / "report.pdf") + "\n" +
                        line("long.md", ws / "long.md") + "\n" + line("outside.txt", temp.path / "outside.txt") + "\n" +
                        line("gone.txt", ws / "gone.txt");
    auto chunks = ask("conv_f", asked);
    // An ASSERT, because the checks below read the first request.
    ASSERT_EQ(model.bodies().size(), 1u) << texts(chunks) << error_of(chunks);
    // A file that cannot be read is no error of the turn: the answer names it and the model's own
    // text still follows.
    EXPECT_EQ(error_of(chunks), "");
    std::string answer = texts(chunks);
    EXPECT_NE(answer.find("I could not read “outside.txt”: it is outside the folders WYK may read"), std::string::npos) << answer;
    EXPECT_NE(answer.find("I could not read “gone.txt”: the file is no longer there."), std::string::npos) << answer;
    EXPECT_NE(answer.find("Seen."), std::string::npos) << answer;

    // Takes one message of one request apart into its joined text parts and its image URL; with
    // several images the last would win. The messages are copied, so they do not depend on how
    // long the value returned by bodies() lives.
    auto user_parts = [&](size_t request, size_t message) {
        const json messages = model.bodies().at(request)["messages"];
        std::string text, image;
        for (const auto& p : messages.at(message)["content"]) {
            if (p["type"] == "text") text += p["text"].get<std::string>() + "\n";
            if (p["type"] == "image_url") image = p["image_url"]["url"];
        }
        return std::make_pair(text, image);
    };
    // Message 0 holds the instructions, so the user's first message is number 1.
    auto [text, image] = user_parts(0, 1);
    EXPECT_EQ(image, "data:image/png;base64," + png);
    for (const char* seen : {"[Attached file: notes.txt]\nThe answer is forty-two.", "Hello zebra", "[Attached file: long.md (cut:",
                             "outside the folders WYK may read", "no longer there"})
        EXPECT_NE(text.find(seen), std::string::npos) << seen << " missing from:\n" << text.substr(0, 2000);
    EXPECT_EQ(text.find("secret outside"), std::string::npos);
    EXPECT_EQ(text.find("TAIL"), std::string::npos) << "a long file is bounded";
    // The text also holds the question, the headings of the files and the notes on those not read,
    // hence the 8 KiB above the limit.
    EXPECT_LT(text.size(), wyk::backend::kMaxAttachedTextBytes + 8 * 1024);

    // the next question: the files are read again from the stored message, which keeps them as files
    ask("conv_f", "And now?");
    // The second request, but still message 1: the first question is sent again as part of the
    // conversation.
    auto [again, image_again] = user_parts(1, 1);
    EXPECT_EQ(image_again, "data:image/png;base64," + png);
    EXPECT_NE(again.find("The answer is forty-two."), std::string::npos) << again.substr(0, 2000);
    json stored = json::parse(call(port, http::verb::get, "/conversations/conv_f").body)["messages"];
    // The stored text is the question alone. The list moved to the metadata, with all six files,
    // including the two that could not be read.
    EXPECT_EQ(stored[0]["parts"][0]["text"], "What do these say?");
    EXPECT_EQ(stored[0]["metadata"]["files"].size(), 6u) << stored[0].dump();

    // a French interface is told in French
    post(http::verb::patch, "/settings", {{"language", "fr"}});
    // The changed language takes effect on the next answer, without a new launch.
    answer = texts(ask("conv_fr", "Et ça ?\n\n[Attached files]\n" + line("gone.txt", ws / "gone.txt")));
    EXPECT_NE(answer.find("Je n'ai pas pu lire « gone.txt » : le fichier n'existe plus."), std::string::npos) << answer;
}

TEST(SkillRelevance, ByTagsAndTitleWordsBestFirstAndBounded) {
    std::vector<SkillTerms> skills = {
        {"a", "Fix stale CMake cache", {"cmake"}},
        {"b", "Untangle a rebase", {"git"}},
        {"c", "Speed up the CMake build", {"cmake", "build", "ninja"}},
        {"d", "The and for", {}},  // only common words: never relevant
        {"e", "Docker build cache", {"docker"}},
        {"f", "Ninja build", {"ninja"}},
    };
    // In the first row "c" matches with three tags, "f" with the tag "ninja" and "build" in its
    // title, and "a" with "cmake". "e" shares just the title word "build" and falls to the limit
    // of three. Case does not matter, and "rebase" shows that a title word is enough without a
    // tag.
    struct Case {
        const char* question;
        std::vector<std::string> ids;
    } cases[] = {
        {"why is my CMake build slow with ninja?", {"c", "f", "a"}},  // at most three, best first
        {"rebase went wrong", {"b"}},
        {"and the for", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(relevant_skills(c.question, skills), c.ids) << c.question;
}

TEST(SkillRelevance, BoundedCutsOnACharacterBoundary) {
    // Text within the limit comes back as it is, with no ellipsis.
    EXPECT_EQ(bounded("short", 10), "short");
    // The limit counts bytes and includes the ellipsis, which takes 3 in UTF-8. One "é" uses 2 of
    // the 3 left, and the last byte stays unused because half a character would be invalid, so the
    // result has 5 bytes.
    std::string cut = bounded("ééééé", 6);  // 10 bytes; 3 left for text, "é" is 2
    EXPECT_EQ(cut, "é…");
}

}  // namespace
