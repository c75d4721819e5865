// The data service's live channels over a real socket: who may connect and join, and which row changes of
// notes, folders and recaps reach which channel.
#include <algorithm>

#include "harness.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Signs in over the App's own routes, then talks to the channels with blocking reads and writes on
// the test's thread. Frames are five-element arrays: join reference, message reference, topic,
// event and payload, hence the indexes 0 to 4 in the tests. Changes are made through the notes and
// recap routes, and drain() then collects what they caused.
class LiveChannels : public Served {
protected:
    void SetUp() override {
        Served::SetUp();
        sign_in();
        json config = get("/api/orvik/supabase-config");
        // The two credentials serve different steps: the key goes into the socket's address, the
        // token into each join.
        key = config["anon_key"];
        token = config["access_token"];
    }

    std::string address(const std::string& apikey) {
        // The key is encoded because it goes into a query. The vsn value selects the array form of
        // the frames.
        return "/cloud/realtime/v1/websocket?apikey=" + url_encode(apikey) + "&vsn=2.0.0";
    }

    void connect(Ws& ws) {
        // A failed assertion leaves only this helper, so the test itself would carry on.
        ASSERT_TRUE(open(ws, address(key)));
        ws.next_layer().expires_after(std::chrono::seconds(10));
    }

    void push(Ws& ws, const json& frame) { ws.write(net::buffer(frame.dump())); }

    json read(Ws& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return json::parse(beast::buffers_to_string(buffer.data()));
    }

    // Joins a topic with these row filters; the reply's payload.
    json join(Ws& ws, const std::string& topic, const json& filters, const std::string& with_token) {
        // refs is shared with drain(), so no two generated references in a test are alike.
        std::string ref = std::to_string(++refs);
        push(ws, {ref,
                  ref,
                  topic,
                  "phx_join",
                  {{"config", {{"broadcast", {{"self", false}}}, {"postgres_changes", filters}, {"private", false}}},
                   {"access_token", with_token}}});
        // Reads exactly one frame and takes it for the reply, so no row change may be pending on
        // this socket. The tests join first and make their changes afterwards.
        json reply = read(ws);
        EXPECT_EQ(reply[3], "phx_reply");
        EXPECT_EQ(reply[1], ref);
        return reply[4];
    }

    // Every frame up to the answer of a heartbeat sent now: what the server had queued before it.
    std::vector<json> drain(Ws& ws) {
        // The "hb" prefix sets these references apart from those of joins.
        std::string ref = "hb" + std::to_string(++refs);
        push(ws, {nullptr, ref, "phoenix", "heartbeat", json::object()});
        std::vector<json> got;
        // The heartbeat's answer serves as an end mark, so the absence of a message can be shown
        // without waiting for a timeout. Frames before it are kept in order, and the answer itself
        // is left out.
        for (json f = read(ws); !(f[2] == "phoenix" && f[1] == ref); f = read(ws)) got.push_back(f);
        return got;
    }

    net::io_context client;
    std::string key, token;
    int refs = 0;
};

TEST_F(LiveChannels, ConnectAndJoinAreChecked) {
    // Each refusal has a single cause: the wrong key comes with the accepted origin, and the
    // foreign origin with the right key.
    EXPECT_EQ(upgrade_status(port, address("wrong"), kOurOrigin), 401u);
    EXPECT_EQ(upgrade_status(port, address(key), "https://elsewhere.example"), 403u);

    Ws ws(client);
    connect(ws);
    const json notes = json::array({{{"event", "*"}, {"schema", "public"}, {"table", "app_note"}}});
    struct Case {
        json filters;
        std::string token;
        std::string reason;
    };
    // An empty token and the key used as a token are both refused, so knowing the key is not
    // enough to join. The last two cases use a valid token, leaving the event or the filter as the
    // only reason. All of them share one socket, which stays open after a refusal.
    for (const auto& c : std::vector<Case>{
             {notes, "", "Invalid or expired access token"},
             {notes, key, "Invalid or expired access token"},
             {{{{"event", "TRUNCATE"}, {"schema", "public"}, {"table", "app_note"}}}, token, "Invalid event: TRUNCATE"},
             {{{{"event", "*"}, {"schema", "public"}, {"table", "app_note"}, {"filter", "id=in.(1,2)"}}},
              token,
              "Unsupported filter: id=in.(1,2)"},
         }) {
        json reply = join(ws, "realtime:t", c.filters, c.token);
        EXPECT_EQ(reply["status"], "error") << c.reason;
        EXPECT_EQ(reply["response"]["reason"], c.reason);
    }
    // nothing joined: a change reaches no one
    send("POST", "/api/notes/create", {{"title", "Quiet"}}, 201);
    // The note was created before the heartbeat is sent, so a channel joined by mistake would show
    // up as a frame here.
    EXPECT_TRUE(drain(ws).empty());
}

TEST_F(LiveChannels, RowChangesReachTheChannelsWhoseFiltersMatch) {
    // Both notes are made before the socket opens, so their INSERT events play no part in what is
    // counted later.
    std::string a = send("POST", "/api/notes/create", {{"title", "A"}}, 201)["id"];
    std::string b = send("POST", "/api/notes/create", {{"title", "B"}}, 201)["id"];

    Ws ws(client);
    connect(ws);
    // One channel with two bindings, which hears every change of either table. The second channel
    // below is limited to updates of note a.
    json list = join(ws, "realtime:app_note:list",
                     {{{"event", "*"}, {"schema", "public"}, {"table", "app_note"}},
                      {{"event", "*"}, {"schema", "public"}, {"table", "app_folder"}}},
                     token);
    ASSERT_EQ(list["status"], "ok");
    json row =
        join(ws, "realtime:app_note:" + a,
             {{{"event", "UPDATE"}, {"schema", "public"}, {"table", "app_note"}, {"filter", "id=eq." + a}}}, token);
    ASSERT_EQ(row["status"], "ok");
    // the server's binding ids, in the order of the filters, with the filters echoed
    const json note_binding = list["response"]["postgres_changes"][0]["id"];
    const json folder_binding = list["response"]["postgres_changes"][1]["id"];
    const json row_binding = row["response"]["postgres_changes"][0]["id"];
    EXPECT_EQ(row["response"]["postgres_changes"][0]["filter"], "id=eq." + a);

    // Four changes make five frames: the update of a goes to both channels, while the update of b,
    // the new folder and the deletion of b reach only the list.
    send("PATCH", "/api/notes/" + a, {{"body", "changed"}});
    send("PATCH", "/api/notes/" + b, {{"body", "changed"}});
    std::string folder = send("POST", "/api/notes/folders", {{"name", "Work"}}, 201)["id"];
    send("DELETE", "/api/notes/" + b);

    // [topic, binding ids, type, row id] of each change, in order
    std::vector<json> seen;
    for (const json& f : drain(ws)) {
        ASSERT_EQ(f[3], "postgres_changes") << f.dump();
        const json& data = f[4]["data"];
        // A deletion carries its row in old_record, the other types in record.
        const json& r = data["type"] == "DELETE" ? data["old_record"] : data["record"];
        seen.push_back({f[2], f[4]["ids"], data["table"], data["type"], r["id"]});
    }
    const std::string list_topic = "realtime:app_note:list", row_topic = "realtime:app_note:" + a;
    // Braces around a single binding id make a one-element array, the form the ids field has. The
    // ids show which of a channel's filters matched, as with the folder row.
    std::vector<json> want{
        {list_topic, {note_binding}, "app_note", "UPDATE", a},
        {row_topic, {row_binding}, "app_note", "UPDATE", a},
        {list_topic, {note_binding}, "app_note", "UPDATE", b},
        {list_topic, {folder_binding}, "app_folder", "INSERT", folder},
        {list_topic, {note_binding}, "app_note", "DELETE", b},
    };
    // one change reaches its channels in no set order
    std::sort(seen.begin(), seen.end());
    // Sorting both sides drops the order but still compares the number of frames, so a missing or
    // doubled one fails.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);

    // after leaving, the row channel hears nothing more
    push(ws, {"9", "9", row_topic, "phx_leave", json::object()});
    // The drain above emptied the socket, so the next frame is the answer to the leave.
    EXPECT_EQ(read(ws)[4]["status"], "ok");
    send("PATCH", "/api/notes/" + a, {{"title", "again"}});
    auto after = drain(ws);
    // Exactly one frame shows both sides: the row channel is silent, and the list on the same
    // socket goes on receiving.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0][2], list_topic);
}

TEST_F(LiveChannels, RecapStatusChangesReachItsChannel) {
    // Created before the join, so its insertion is not among the frames counted below.
    std::string id = send("POST", "/api/recap/create", {{"type", "wyk-live"}}, 201)["id"];
    Ws ws(client);
    connect(ws);
    ASSERT_EQ(join(ws, "realtime:app_recap:" + id,
                   {{{"event", "UPDATE"}, {"schema", "public"}, {"table", "app_recap"}, {"filter", "id=eq." + id}}},
                   token)["status"],
              "ok");
    // Changes the title; the binding takes any UPDATE of this row, whichever column it touches.
    send("PATCH", "/api/recap/" + id, {{"title", "Weekly"}});
    auto got = drain(ws);
    ASSERT_EQ(got.size(), 1u);
    // The record holds the row's new values, so a client can show the change without asking again.
    EXPECT_EQ(got[0][4]["data"]["record"]["title"], "Weekly");
}

}  // namespace
}  // namespace wyk::backend
