// Recaps over the real server in process: ids and bodies checked, upload never reading a path it is sent,
// the stored transcript and live highlights, meetings starting soon, and a spoken recording that becomes
// live captions on /ws, then a transcript and an extractive synthesis.
#include <algorithm>
#include <set>
#include <sstream>

#include "harness.h"
#include "core/time.h"
#include "services/git.h"

namespace wyk::backend {
namespace {

using namespace harness;
using namespace std::chrono_literals;

class Recaps : public Served {
protected:
    json call(const std::string& method, const std::string& target, const json& body = nullptr) {
        return over_http(http::string_to_verb(method), target, body.is_null() ? "" : body.dump());
    }

    // Polls the recap until its processing reaches a final state (or 60 s pass).
    json until_final(const std::string& id) {
        json r;
        for (int i = 0; i < 600; ++i) {
            r = call("GET", "/api/recap/" + id);
            std::string status = r["status"].is_object() ? r["status"].value("status", "") : "";
            std::string step = r["status"].is_object() ? r["status"].value("step", "") : "";
            if (status == "failed" || (status == "completed" && step == "synthesis")) break;
            std::this_thread::sleep_for(100ms);
        }
        return r;
    }
};

TEST_F(Recaps, IdsAndBodiesAreChecked) {
    std::string id = call("POST", "/api/recap/create", {{"type", "wyk-live"}})["id"];
    struct Case {
        std::string method, target;
        json body;
        unsigned status;
    };
    for (const auto& c : std::vector<Case>{
             {"POST", "/api/recap/upload/..%2F..%2Fetc", {{"file_path", "/x"}}, 400},
             {"POST", "/api/recap/upload/a.b", {{"file_path", "/x"}}, 400},
             {"POST", "/api/recap/upload/missing", {{"file_path", "/x"}}, 404},
             {"POST", "/api/recap/upload/" + id, {{"file_path", "/x"}, {"language", "en;rm"}}, 422},
             {"PATCH", "/api/recap/" + id + "/transcript", {{"segments", "no"}}, 422},
             {"PATCH", "/api/recap/" + id + "/transcript", {{"segments", {{{"speaker", 1}}}}}, 422},
             {"POST", "/api/recap/a%2Fb/live-highlights", json::object(), 400},
         })
        EXPECT_EQ(call(c.method, c.target, c.body)["_status"], c.status) << c.method << " " << c.target;
}

// The page's path is never read: with no stored streams and nothing flushed, processing says so.
TEST_F(Recaps, UploadUsesOnlyTheStreamsOfTheId) {
    std::string secret = (dir / "secret.txt").string();
    std::ofstream(secret) << "what is the weather today";
    std::string id = call("POST", "/api/recap/create", {{"type", "wyk-live"}})["id"];
    EXPECT_EQ(call("POST", "/api/recap/upload/" + id, {{"file_path", secret}})["_status"], 202u);
    json r = until_final(id);
    EXPECT_EQ(r["status"]["status"], "failed");
    EXPECT_EQ(r["status"]["message"], "Nothing was recognised in the recording.");
    EXPECT_EQ(call("GET", "/api/recap/" + id + "/transcript")["_body"], json::array());

    // What the page flushed at its stop is used when the streams give nothing.
    json segments = {{{"speaker", "Me"}, {"start", 1.5}, {"end", 1.5}, {"content", "we ship the budget on friday"}}};
    EXPECT_EQ(call("PATCH", "/api/recap/" + id + "/transcript", {{"segments", segments}})["_status"], 200u);
    EXPECT_EQ(call("POST", "/api/recap/retry/" + id, {{"language", "en"}})["_status"], 202u);
    r = until_final(id);
    ASSERT_EQ(r["status"]["status"], "completed");
    EXPECT_EQ(r["language"], "en");
    std::string synthesis = r["synthesis"];
    EXPECT_NE(synthesis.find("Made without a model"), std::string::npos);
    EXPECT_NE(synthesis.find("we ship the budget on friday"), std::string::npos);

    // A French interface reads the failure and the synthesis made without a model in French.
    call("PATCH", "/settings", {{"language", "fr"}});
    std::string fr = call("POST", "/api/recap/create", {{"type", "wyk-live"}})["id"];
    EXPECT_EQ(call("POST", "/api/recap/upload/" + fr, {{"file_path", secret}})["_status"], 202u);
    EXPECT_EQ(until_final(fr)["status"]["message"], "Rien n'a été reconnu dans l'enregistrement.");
    EXPECT_EQ(call("PATCH", "/api/recap/" + fr + "/transcript", {{"segments", segments}})["_status"], 200u);
    EXPECT_EQ(call("POST", "/api/recap/retry/" + fr, {{"language", "fr"}})["_status"], 202u);
    synthesis = until_final(fr)["synthesis"];
    EXPECT_EQ(synthesis.rfind("_Fait sans modèle : aucun modèle n'est configuré", 0), 0u) << synthesis;
    EXPECT_NE(synthesis.find("### Premiers échanges"), std::string::npos) << synthesis;
}

// The notes typed during the meeting stay on the page once it shows the synthesis instead of them.
TEST_F(Recaps, TypedNotesArePartOfTheSynthesis) {
    std::string id = call("POST", "/api/recap/create", {{"type", "wyk-live"}})["id"];
    json segments = {{{"speaker", "Me"}, {"start", 0}, {"end", 1}, {"content", "hello everyone"}}};
    EXPECT_EQ(call("PATCH", "/api/recap/" + id + "/transcript", {{"segments", segments}})["_status"], 200u);
    EXPECT_EQ(call("PATCH", "/api/recap/" + id, {{"notes", "### NOTE 1\nbook the room"}})["_status"], 200u);
    EXPECT_EQ(call("POST", "/api/recap/retry/" + id, json::object())["_status"], 202u);
    json r = until_final(id);
    ASSERT_EQ(r["status"]["status"], "completed");
    std::string synthesis = r["synthesis"];
    EXPECT_NE(synthesis.find("## Notes\n\n### NOTE 1\nbook the room"), std::string::npos) << synthesis;
    EXPECT_EQ(r["notes"], "### NOTE 1\nbook the room");
}

TEST_F(Recaps, LiveHighlightsAreDifferencesOfTheTranscript) {
    std::string id = call("POST", "/api/recap/create", json::object())["id"];
    json transcript = {{{"source", "me"}, {"text", "ok"}},
                       {{"source", "other"}, {"text", "we agreed to move the launch to march"}},
                       {{"source", "me"}, {"text", "who owns the migration plan?"}}};
    json first = call("POST", "/api/recap/" + id + "/live-highlights",
                      {{"transcript", transcript}, {"existing_items", json::array()}, {"existing_groups", json::array()}});
    ASSERT_EQ(first["new_items"].size(), 2u);
    EXPECT_EQ(first["new_items"][1]["kind"], "suggestion");
    EXPECT_EQ(first["new_groups"].size(), 1u);
    json again = call("POST", "/api/recap/" + id + "/live-highlights",
                      {{"transcript", transcript}, {"existing_items", first["new_items"]}, {"existing_groups", first["new_groups"]}});
    EXPECT_TRUE(again["new_items"].empty());
    EXPECT_TRUE(again["new_groups"].empty());
}

// A line's time is the page's to give; one no calendar holds is left out, and the line gets the time now.
TEST_F(Recaps, LiveHighlightTimesOutOfRangeAreIgnored) {
    std::string id = call("POST", "/api/recap/create", json::object())["id"];
    const std::map<double, std::string> cases = {
        {1714564800000.0, "2024-05-01T12:00:00Z"}, {1e308, ""}, {-1e308, ""}, {1e18, ""}};
    for (const auto& [ts, at] : cases) {
        json line = {{"source", "me"}, {"text", "we agreed to move the launch"}, {"ts_ms", ts}};
        json r = call("POST", "/api/recap/" + id + "/live-highlights", {{"transcript", json::array({line})}});
        ASSERT_EQ(r["_status"], 200u) << ts;
        ASSERT_EQ(r["new_items"].size(), 1u) << ts;
        std::string created = r["new_items"][0]["created_at"];
        if (!at.empty())
            EXPECT_EQ(created, at);
        else
            EXPECT_EQ(created.substr(0, 2), "20") << ts << " " << created;
    }
}

TEST_F(Recaps, ScheduledMeetingIsStartingSoon) {
    json meeting = call("POST", "/api/test/recap/upcoming", {{"in_seconds", 40}, {"title", "Design review"}});
    EXPECT_EQ(meeting["_status"], 201u);
    json soon = call("GET", "/api/recap/starting-soon");
    ASSERT_EQ(soon["items"].size(), 1u);
    EXPECT_EQ(soon["items"][0]["title"], "Design review");
    EXPECT_EQ(soon["items"][0]["event"]["meeting_url"], "https://meet.example.com/abc-defg-hij");

    // a recording's own start (now) is no meeting to come
    std::string recording = call("POST", "/api/recap/create", {{"type", "wyk-live"}})["id"];
    EXPECT_EQ(call("PATCH", "/api/recap/" + recording, {{"start", iso_now()}})["_status"], 200u);
    soon = call("GET", "/api/recap/starting-soon");
    ASSERT_EQ(soon["items"].size(), 1u);
    EXPECT_EQ(soon["items"][0]["id"], meeting["id"]);
}

// The sides collapsed into runs: the order in which they spoke.
std::vector<std::string> turns(const std::vector<std::string>& sides) {
    std::vector<std::string> runs;
    for (const auto& s : sides)
        if (runs.empty() || runs.back() != s) runs.push_back(s);
    return runs;
}

// The other side speaks, then the user, then the other side again. The system sound keeps its silences off
// the wire (here: a short tail after each sentence and nothing while the user speaks), so only the time
// the audio arrived places the turns: the captions and the stored transcript keep them in that order.
TEST_F(Recaps, BothSidesKeepTheOrderInWhichTheySpoke) {
    std::string other = spoken_pcm(dir, 48000, 0.4), mine = spoken_pcm(dir);
    ASSERT_FALSE(other.empty());
    ASSERT_FALSE(mine.empty());
    std::string id = call("POST", "/api/recap/create", {{"type", "wyk-live"}, {"title", "Turns"}})["id"];
    net::io_context local;
    Ws events(local), mic(local), system(local);
    ASSERT_TRUE(open(events, "/ws?token=" + kToken));
    ASSERT_TRUE(open(mic, "/ws/recap/mic?recap_id=" + id + "&token=" + kToken));
    ASSERT_TRUE(open(system, "/ws/recap/system?recap_id=" + id + "&token=" + kToken));
    mic.binary(true);
    system.binary(true);
    // The sources of the final captions, as they come.
    std::vector<std::string> live;
    // A turn takes as long as its sound; the next begins once its caption has come (the speech model of
    // each stream may still be loading when the first turn arrives).
    auto turn = [&](Ws& ws, const std::string& pcm, const std::string& source) {
        for (size_t at = 0; at < pcm.size(); at += 5760) ws.write(net::buffer(pcm.substr(at, 5760)));
        std::this_thread::sleep_for(std::chrono::milliseconds(pcm.size() / 96));
        events.next_layer().expires_after(60s);
        while (live.empty() || live.back() != source) {
            beast::flat_buffer buffer;
            events.read(buffer);
            json m = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (m.value("type", "") == "transcription_update" && m.value("recap_id", "") == id && m["is_final"] == true)
                live.push_back(m["source"]);
        }
    };
    turn(system, other, "other");
    turn(mic, mine, "me");
    turn(system, other, "other");
    mic.close(websocket::close_code::normal);
    system.close(websocket::close_code::normal);
    EXPECT_EQ(turns(live), (std::vector<std::string>{"other", "me", "other"}));

    auto folder = data() / "recap-streams" / id;
    for (const char* channel : {"mic", "system"})
        EXPECT_EQ(fs::status(folder / (std::string(channel) + ".clock")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(call("POST", "/api/recap/upload/" + id, json::object())["_status"], 202u);
    json r = until_final(id);
    ASSERT_EQ(r["status"]["status"], "completed") << r.dump();
    json transcript = call("GET", "/api/recap/" + id + "/transcript")["_body"];
    std::vector<std::string> stored;
    for (const auto& s : transcript) stored.push_back(s["speaker"]);
    EXPECT_EQ(turns(stored), (std::vector<std::string>{"Speaker", "Me", "Speaker"})) << transcript.dump();
    // the recap is kept: the raw copies of its streams are gone
    EXPECT_FALSE(fs::exists(folder));
}

// A spoken sentence on the microphone stream: captions on /ws as it arrives, then the transcript.
TEST_F(Recaps, SpokenRecordingBecomesCaptionsAndTranscript) {
    std::string pcm = spoken_pcm(dir);
    ASSERT_FALSE(pcm.empty());
    std::string id = call("POST", "/api/recap/create", {{"type", "wyk-live"}, {"title", "Weather"}})["id"];
    net::io_context local;
    Ws events(local), mic(local);
    ASSERT_TRUE(open(events, "/ws?token=" + kToken));
    ASSERT_TRUE(open(mic, "/ws/recap/mic?recap_id=" + id + "&token=" + kToken));
    mic.binary(true);
    for (size_t at = 0; at < pcm.size(); at += 5760) mic.write(net::buffer(pcm.substr(at, 5760)));

    // at least half the sentence's words
    const size_t half = (std::count(kSpokenSentence.begin(), kSpokenSentence.end(), ' ') + 2) / 2;
    std::string final_text;
    events.next_layer().expires_after(30s);
    while (words_heard(final_text) < half) {
        beast::flat_buffer buffer;
        events.read(buffer);
        json m = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (m.value("type", "") != "transcription_update" || m.value("recap_id", "") != id) continue;
        EXPECT_EQ(m["source"], "me");
        if (m["is_final"] == true) final_text += " " + m["text"].get<std::string>();
    }
    mic.close(websocket::close_code::normal);

    EXPECT_EQ(call("POST", "/api/recap/upload/" + id, {{"file_path", "/anything.wav"}})["_status"], 202u);
    json r = until_final(id);
    ASSERT_EQ(r["status"]["status"], "completed") << r.dump();
    json transcript = call("GET", "/api/recap/" + id + "/transcript")["_body"];
    std::string words;
    for (const auto& s : transcript) {
        EXPECT_EQ(s["speaker"], "Me");
        words += " " + s["content"].get<std::string>();
    }
    EXPECT_GE(words_heard(words), half) << words;
    EXPECT_NE(r["synthesis"].get<std::string>().find("Made without a model"), std::string::npos);
}

}  // namespace
}  // namespace wyk::backend
