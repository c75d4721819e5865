// The messaging channels against stand-ins of their platforms (fake_platforms.h): the code links the user's
// own chat, the agent answers what that chat writes (live on /ws as a backend sequence, kept as the channel's
// conversation), strangers are refused and never reach the agent, a restart goes on without answering a
// message twice, a platform that is down or a revoked token is shown, a dropped Discord gateway is resumed.
#include "fake_platforms.h"
#include "scripted_model.h"
#include "services/channels/bluebubbles.h"
#include "services/channels/channel_common.h"

namespace wyk::backend {
namespace {

using namespace harness;
using namespace std::chrono_literals;
using fakes::FakeBlueBubbles;
using fakes::FakeDiscord;
using fakes::FakeTelegram;

const std::string kTelegramToken = "123456789:AAE-secret-token-abcdefghijklmnopqrs";
const std::string kDiscordToken = "MTAxMjM0NTY3ODkwMTIzNDU2.GAbCdE.secret-token-abcdefghijklmnop";

// A long answer: 700 words, more than one Telegram message.
std::string story() {
    std::string out;
    for (int i = 0; i < 700; ++i) out += (i ? " " : "") + std::string("word") + std::to_string(i);
    return out;
}

class Channels : public InProcess {
protected:
    // The agent answers through the scripted model: the word a message holds picks the answer.
    void configure(Config& c) override {
        c.env_file_values = {{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "scripted"}};
        for (const auto& [key, value] : settings) c.env_file_values[key] = value;
    }
    void SetUp() override {
        InProcess::SetUp();
        listen();
    }
    // A restart: a new App on the same data folder.
    void restart() {
        start();
        listen();
    }
    void listen() {
        recorder = std::make_shared<Recorder>();
        app->events.add(recorder);
    }
    // The stored values that hold this text (a platform's address must never be among them).
    size_t stored_with(const std::string& text) {
        return app->store.query("SELECT key FROM kv WHERE instr(value, ?) > 0", {text}).size();
    }
    size_t turns() { return get("/api/test/chat/stats")["turns_started"].get<size_t>(); }
    // The /ws messages of these types since the last look.
    std::vector<json> sequences() {
        std::vector<json> out;
        for (auto& m : recorder->take())
            if (std::string t = m.value("type", ""); t == "new_sequence" || t == "sequence_chunk" || t == "sequence_done")
                out.push_back(m);
        return out;
    }
    // The text of a stored message.
    static std::string text_of(const json& message) {
        std::string out;
        for (const auto& p : message["parts"])
            if (p.value("type", "") == "text") out += p.value("text", "");
        return out;
    }

    using R = ScriptedReply;
    ScriptedModel model{{
        {"2 + 2", {R::say("Four.")}},
        {"long story", {R::say(story())}},
        {"first", {R::say("One.")}},
        {"second", {R::say("Two.")}},
        {"ping?", {R::say("Pong.")}},
        {"are you there", {R::say("Here.")}},
        {"after the drop", {R::say("Still here.")}},
        {"Salut", {R::say("Bonjour !")}},
        {"Again", {R::say("Encore.")}},
    }};
    std::shared_ptr<Recorder> recorder;
    std::map<std::string, std::string> settings;  // more settings for the next start
};

// A code-shaped text that is not this code.
std::string wrong_code(const std::string& code) { return code == "ABCD-2345" ? "ABCD-2346" : "ABCD-2345"; }

TEST(ChannelText, LongAnswersAreCutWhereTheyBreakAndNeverInsideACharacter) {
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        std::vector<std::string> want;
    } cases[] = {
        {"short enough", "Hello there", 20, {"Hello there"}},
        {"at a paragraph", "First part here.\n\nSecond part.", 24, {"First part here.", "Second part."}},
        {"at a word", "one two three four", 10, {"one two", "three four"}},
        {"no break at all", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        // an emoji is two UTF-16 units: it does not fit in the one unit left
        {"surrogate pair", "abc\xF0\x9F\x98\x80", 4, {"abc", "\xF0\x9F\x98\x80"}},
        {"accents count once", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, {"\xC3\xA9\xC3\xA9\xC3\xA9"}},
    };
    for (const auto& c : cases) EXPECT_EQ(channels::split_message(c.text, c.max), c.want) << c.name;
}

TEST(ChannelText, ALinkCodeIsSpentOnlyByTheRightMessageAndEachSenderHasFiveTries) {
    channels::LinkCode code;
    std::string first = code.current();
    ASSERT_EQ(first.size(), 9u);
    // a greeting is no try; wrong codes spend the sender's tries, never the code
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(code.matches("hello", "42"));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(code.matches(wrong_code(first), "666"));
    EXPECT_FALSE(code.matches(first, "666"));
    EXPECT_EQ(code.current(), first);
    // letter case, blanks and the dash do not count
    std::string typed = first.substr(0, 4) + first.substr(5);
    for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(code.matches("  " + typed + "\n", "42"));
    EXPECT_FALSE(code.matches(first, "42"));
    EXPECT_NE(code.current(), first);
}

TEST(ChannelText, StrangersAreRefusedOnceAnHourEachAndAFewAMinuteInAll) {
    channels::Refusals one;
    EXPECT_TRUE(one.allow("666", 1000));
    EXPECT_FALSE(one.allow("666", 1000 + 3599));
    EXPECT_TRUE(one.allow("666", 1000 + 3600));
    channels::Refusals many;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(many.allow(std::to_string(i), 0)) << i;
    EXPECT_FALSE(many.allow("10", 59));
    EXPECT_TRUE(many.allow("10", 60));
}

TEST(ChannelText, AnIMessageSenderIsTheLinkedAddressHoweverItsNumberIsWritten) {
    struct Case {
        std::string linked, from, country;
        bool same;
    } cases[] = {
        {"+1 (555) 123-4567", "15551234567", "", true},
        {"+1 (555) 123-4567", "+15551234567", "", true},
        {"(555) 123-4567", "+15551234567", "", true},
        {"06 11 11 11 11", "+33611111111", "", true},
        {"0033 6 11 11 11 11", "+33 6.11.11.11.11", "", true},
        {"Ada@iCloud.com ", "ada@icloud.com", "", true},
        {"+1 (555) 123-4567", "+15551234568", "", false},
        {"+33611111111", "+44611111111", "", false},
        // a number written at home keeps the country it was first seen with
        {"0611111111", "+44611111111", "33", false},
        {"+15551234567", "ada@icloud.com", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channels::same_address(c.linked, c.from, c.country).has_value(), c.same) << c.linked << " / " << c.from;
}

TEST_F(Channels, TelegramLinksTheChatThatSendsTheCodeAndTheAgentAnswersIt) {
    FakeTelegram telegram(kTelegramToken, "ada_helper_bot");
    send("POST", "/api/test/telegram/api", {{"url", telegram.base()}});
    EXPECT_EQ(send("POST", "/telegram/set-bot-token", {{"token", kTelegramToken}})["bot"]["username"], "ada_helper_bot");
    json status = get("/telegram/status");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["mode"], "polling");
    std::string code = status["link_code"];

    // Strangers get one short refusal: a chat writing first, then guessing codes, which spends nothing; a
    // group is not answered at all; a chat writing the code after the link stays a stranger.
    telegram.write(666, "hello");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(666).size() == 1; }));
    EXPECT_NE(telegram.sent_to(666)[0].find("send the code shown in the app"), std::string::npos);
    for (int i = 0; i < 6; ++i) telegram.write(666, wrong_code(code));
    telegram.write(-100, code, "group");
    std::string lower = code;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    telegram.write(42, " " + lower + " ");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() == 1; }));
    EXPECT_EQ(telegram.sent_to(42)[0], "Linked: this chat now talks with your WYK agent.");
    telegram.write(666, code);
    status = get("/telegram/status");
    EXPECT_EQ(status["chat_id"], 42);
    EXPECT_FALSE(status.contains("link_code"));
    EXPECT_TRUE(telegram.sent_to(-100).empty());
    EXPECT_EQ(turns(), 0u);

    // The linked chat's message: "typing" while the agent works, its answer back, live on /ws, kept.
    sequences();
    telegram.write(42, "What is 2 + 2?");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() == 2; }));
    EXPECT_EQ(telegram.sent_to(42)[1], "Four.");
    EXPECT_GE(telegram.typing_signs(42), 1u);
    EXPECT_EQ(telegram.sent_to(666).size(), 1u);
    auto seen = sequences();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["type"], "new_sequence");
    EXPECT_EQ(seen[0]["message"], "What is 2 + 2?");
    EXPECT_EQ(seen[0]["source"], "telegram");
    EXPECT_EQ(seen[1], json({{"type", "sequence_chunk"}, {"sequence_id", seen[0]["sequence_id"]}, {"chunk", "Four."}}));
    EXPECT_EQ(seen[2], json({{"type", "sequence_done"}, {"sequence_id", seen[0]["sequence_id"]}, {"full_response", "Four."}}));
    // the agent was asked with the message as the conversation's last user message
    EXPECT_EQ(model.bodies().back()["messages"].back()["content"], "What is 2 + 2?");
    std::string conversation = seen[0]["conversation_id"];
    json kept = get("/conversations/" + conversation);
    EXPECT_EQ(kept["title"], "Telegram");
    ASSERT_EQ(kept["messages"].size(), 2u);
    EXPECT_EQ(text_of(kept["messages"][0]), "What is 2 + 2?");
    EXPECT_EQ(kept["messages"][0]["metadata"]["source"], "external");
    EXPECT_EQ(text_of(kept["messages"][1]), "Four.");

    // An answer longer than a Telegram message arrives in pieces, in the same conversation.
    telegram.write(42, "Tell me a long story");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() == 4; }));
    auto sent = telegram.sent_to(42);
    EXPECT_LE(sent[2].size(), 4096u);
    EXPECT_EQ(sent[2] + " " + sent[3], story());
    EXPECT_EQ(sequences()[0]["conversation_id"], conversation);
    EXPECT_EQ(get("/conversations/" + conversation)["messages"].size(), 4u);
    EXPECT_EQ(turns(), 2u);
}

TEST_F(Channels, TelegramGoesOnAfterARestartWithoutAnsweringTwice) {
    FakeTelegram telegram(kTelegramToken, "ada_helper_bot");
    send("POST", "/api/test/telegram/api", {{"url", telegram.base()}});
    send("POST", "/telegram/set-bot-token", {{"token", kTelegramToken}});
    telegram.write(42, get("/telegram/status")["link_code"]);
    ASSERT_TRUE(eventually([&] { return get("/telegram/status").contains("chat_id"); }));
    telegram.write(42, "first");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() == 2; }));
    // the test's address lasts for this process only: the next start reads the platform's from the settings
    EXPECT_EQ(stored_with(telegram.base()), 0u);

    settings["WYK_TELEGRAM_API_URL"] = telegram.base();
    restart();
    telegram.write(42, "second");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() >= 3; }));
    EXPECT_EQ(telegram.sent_to(42), (std::vector<std::string>{"Linked: this chat now talks with your WYK agent.", "One.", "Two."}));
    EXPECT_EQ(turns(), 1u);
    // the new start asked for what came after the last update taken, never from the beginning
    auto offsets = telegram.offsets();
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), json("none")), 1);
}

TEST_F(Channels, TelegramAsksForABoundedBatchAndPassesOverAnUpdateItCannotRead) {
    FakeTelegram telegram(kTelegramToken, "ada_helper_bot");
    send("POST", "/api/test/telegram/api", {{"url", telegram.base()}});
    send("POST", "/telegram/set-bot-token", {{"token", kTelegramToken}});
    telegram.write(42, get("/telegram/status")["link_code"]);
    ASSERT_TRUE(eventually([&] { return get("/telegram/status").contains("chat_id"); }));

    telegram.write_unreadable(42);
    telegram.write(42, std::string(1100 * 1024, 'x'));  // beyond what an answer may hold
    telegram.write(42, "What is 2 + 2?");
    ASSERT_TRUE(eventually([&] { return telegram.sent_to(42).size() == 2; }));
    EXPECT_EQ(telegram.sent_to(42)[1], "Four.");
    EXPECT_EQ(turns(), 1u);
    for (int limit : telegram.limits()) EXPECT_TRUE(limit >= 1 && limit <= 100) << limit;
}

TEST_F(Channels, TelegramDownIsRetriedAndShownARevokedTokenDisconnects) {
    FakeTelegram telegram(kTelegramToken, "ada_helper_bot");
    send("POST", "/api/test/telegram/api", {{"url", telegram.base()}});
    send("POST", "/telegram/set-bot-token", {{"token", kTelegramToken}});

    telegram.set_down(true);
    ASSERT_TRUE(eventually([&] { return get("/telegram/status")["connected"] == false; }));
    json status = get("/telegram/status");
    EXPECT_NE(status["error"].get<std::string>().find("Telegram answered 502: Bad Gateway; trying again in"), std::string::npos)
        << status;
    EXPECT_FALSE(status.contains("mode"));
    telegram.set_down(false);
    ASSERT_TRUE(eventually([&] { return get("/telegram/status")["connected"] == true; }));
    EXPECT_FALSE(get("/telegram/status").contains("error"));

    telegram.revoke();
    ASSERT_TRUE(eventually([&] { return get("/telegram/status")["connected"] == false; }));
    status = get("/telegram/status");
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["error"], "Telegram refused the bot token: Unauthorized");
    EXPECT_EQ(status.dump().find(kTelegramToken), std::string::npos);
}

TEST_F(Channels, DiscordLinksAnswersDirectMessagesAndMentionsResumesAfterADrop) {
    FakeDiscord discord(kDiscordToken, "999", "ada_helper");
    send("POST", "/api/test/discord/api", {{"url", discord.rest()}, {"gateway", discord.gateway()}});
    EXPECT_EQ(send("POST", "/discord/set-bot-token", {{"token", kDiscordToken}})["bot"]["username"], "ada_helper");
    ASSERT_TRUE(eventually([&] { return discord.connected(); }));
    json identify = discord.opened().at(0);
    EXPECT_EQ(identify["op"], 2);
    EXPECT_EQ(identify["d"]["intents"], (1 << 9) | (1 << 12) | (1 << 15));
    // heartbeats are answered, so the one connection stays
    ASSERT_TRUE(eventually([&] { return discord.heartbeats() >= 2; }));
    EXPECT_EQ(discord.opened().size(), 1u);
    std::string code = get("/discord/status")["link_code"];

    discord.write("666", "dm-666", "hello");
    discord.write("777", "general", "just chatting among ourselves", "guild-1");
    discord.write("42", "dm-42", code);
    ASSERT_TRUE(eventually([&] { return discord.sent_to("dm-42").size() == 1; }));
    EXPECT_EQ(discord.sent_to("dm-42")[0], "Linked: this chat now talks with your WYK agent.");
    EXPECT_EQ(discord.sent_to("dm-666").size(), 1u);
    EXPECT_EQ(get("/discord/status")["channel_id"], "dm-42");
    discord.write("42", "dm-42", "ping?");
    ASSERT_TRUE(eventually([&] { return discord.sent_to("dm-42").size() == 2; }));
    EXPECT_EQ(discord.sent_to("dm-42")[1], "Pong.");
    EXPECT_GE(discord.typing_signs("dm-42"), 1u);
    // In a server's channel only what mentions the bot is answered: the owner's, and a stranger's refusal
    // once (666 had theirs in the direct message).
    discord.write("42", "general", wrong_code(code), "guild-1");
    discord.write("42", "general", "are you there?", "guild-1", true);
    discord.write("666", "general", "and me?", "guild-1", true);
    discord.write("777", "general", "and me?", "guild-1", true);
    ASSERT_TRUE(eventually([&] { return discord.sent_to("general").size() == 2; }));
    EXPECT_EQ(discord.sent_to("general"), (std::vector<std::string>{"Here.", "This bot answers only its owner."}));
    EXPECT_EQ(stored_with(discord.gateway()), 0u);

    // A message sent while the connection is down comes with the resumed session and is answered.
    discord.drop();
    discord.write("42", "dm-42", "after the drop");
    ASSERT_TRUE(eventually([&] { return discord.sent_to("dm-42").size() == 3; }));
    EXPECT_EQ(discord.sent_to("dm-42")[2], "Still here.");
    json resume = discord.opened().back();
    EXPECT_EQ(resume["op"], 6);
    EXPECT_EQ(resume["d"]["session_id"], "session-1");
    EXPECT_EQ(discord.opened().size(), 2u);
    EXPECT_EQ(turns(), 3u);

    // A revoked token: the gateway refuses it and the status tells Discord's reason.
    discord.revoke();
    ASSERT_TRUE(eventually([&] { return get("/discord/status")["connected"] == false; }));
    EXPECT_EQ(get("/discord/status")["error"], "Discord refused the bot token: Authentication failed.");
}

TEST_F(Channels, IMessageAnswersTheLinkedAddressOnlyChangeKeepsTheServerDisconnectDoesNot) {
    FakeBlueBubbles server("pw secret");
    server.receive("+33611111111", "written before the server was set up");
    EXPECT_EQ(send("POST", "/bluebubbles/configure", {{"url", server.base() + "/"}, {"password", " pw secret "}})["ok"], true);
    json status = get("/bluebubbles/status");
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["server_version"], "1.9.4");
    send("POST", "/bluebubbles/link", {{"address", "+33 611 111 111"}});
    server.receive("someone@example.com", "buy my stuff");
    server.receive("+33611111111", "Salut");
    ASSERT_TRUE(eventually([&] { return server.sent_to("iMessage;-;+33611111111").size() == 1; }));
    EXPECT_EQ(server.sent_to("iMessage;-;+33611111111")[0], "Bonjour !");
    EXPECT_TRUE(server.sent_to("iMessage;-;someone@example.com").empty());
    EXPECT_EQ(turns(), 1u);

    restart();
    server.receive("+33611111111", "Again");
    ASSERT_TRUE(eventually([&] { return server.sent_to("iMessage;-;+33611111111").size() >= 2; }));
    EXPECT_EQ(server.sent_to("iMessage;-;+33611111111"), (std::vector<std::string>{"Bonjour !", "Encore."}));
    EXPECT_EQ(turns(), 1u);

    // Connected only while the server answers: the status asks it again.
    server.set_down(true);
    ASSERT_TRUE(eventually([&] { return get("/bluebubbles/status")["connected"] == false; }));
    server.set_down(false);
    ASSERT_TRUE(eventually([&] { return get("/bluebubbles/status")["connected"] == true; }));

    // "Change" forgets the linked address only; "Disconnect" forgets the server at once, linked or not.
    send("POST", "/bluebubbles/disconnect", {{"keep_server", true}});
    status = get("/bluebubbles/status");
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["connected"], true);
    EXPECT_FALSE(status.contains("linked_address"));
    send("POST", "/bluebubbles/link", {{"address", "ada@icloud.com"}});
    EXPECT_EQ(get("/bluebubbles/status")["linked_address"], "ada@icloud.com");
    send("POST", "/bluebubbles/disconnect");
    status = get("/bluebubbles/status");
    EXPECT_EQ(status["configured"], false);
    EXPECT_FALSE(status.contains("linked_address"));
    EXPECT_EQ(send("POST", "/bluebubbles/link", {{"address", "ada@icloud.com"}}, 409)["detail"], "BlueBubbles is not configured");
}

}  // namespace
}  // namespace wyk::backend
