// In-process tests of the file routes under the named roots, the document index and its search, thumbnails
// and link tokens, through the same checks and router the server uses.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

#include "core/body_stream.h"
#include "core/link_tokens.h"
#include "harness.h"
#include "routes/routes.h"
#include "services/doc_index.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Reads a streamed body as the server would send it: `take` hands over what has been written so far,
// waiting for the producer until `until` holds for the text read (or the stream ends).
class StreamReader {
public:
    // The callback holds its own reference to the shared State, not to the reader, so a wake that
    // comes after the reader is gone still touches live memory. It does no reading itself: it sets
    // woke under the lock and leaves the taking of text to read_until.
    explicit StreamReader(std::shared_ptr<BodyStream> stream) : stream_(std::move(stream)), state_(new State) {
        stream_->attach([s = state_] {
            std::lock_guard lock(s->m);
            s->woke = true;
            s->cv.notify_all();
        });
    }
    // Appends what the stream hands over to text and returns all the text read so far, not just
    // the new part. It stops when the stream ends, when the condition holds, or 20 seconds after
    // this call began. A timeout is not reported as an error: the caller gets the partial text and
    // finished stays false.
    std::string read_until(const std::function<bool(const std::string&)>& until) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                std::lock_guard lock(state_->m);
                // The flag is cleared before the take, not after it. If the producer writes
                // between the take and the wait, the callback sets woke again and the wait returns
                // at once; cleared later, that wake would be lost and the reader would sleep until
                // the deadline.
                state_->woke = false;
            }
            std::string piece;
            stream_->take(piece, finished);
            text += piece;
            // The condition sees the whole text gathered so far, so a marker split over two pieces
            // is still found. The test comes before the wait, so text that is already enough
            // returns without sleeping.
            if (finished || until(text)) return text;
            std::unique_lock lock(state_->m);
            if (!state_->cv.wait_until(lock, deadline, [&] { return state_->woke; })) return text;
        }
    }
    // The condition given here is never true, so the read runs until the stream ends or the
    // deadline passes. Called after read_until on the same reader, it returns the earlier text as
    // well.
    std::string read_all() {
        return read_until([](const std::string&) { return false; });
    }
    // Gathered over all calls on this reader; read_until adds to it and does not clear it.
    std::string text;
    bool finished = false;

private:
    // Shared by the reader and the stream's callback. Both touch woke with m held, including the
    // test inside the wait.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool woke = false;
    };
    std::shared_ptr<BodyStream> stream_;
    std::shared_ptr<State> state_;
};

// An answer with a stream is drained to its end first; the others already carry their text in the
// body.
std::string body_of(const Response& r) {
    return r.stream ? StreamReader(r.stream).read_all() : r.body;
}

// The (event, data) pairs of a server-sent event body.
std::vector<std::pair<std::string, json>> events_of(const std::string& body) {
    // An event name stays in force until the next event line, and each data line adds one pair
    // under it. The text "event: tier", newline, "data: {}", newline gives the single pair of
    // "tier" and an empty object; blank lines match neither prefix and are passed over.
    std::vector<std::pair<std::string, json>> out;
    std::string event;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        // A last line without its newline is left out, so a data line cut off in the middle by an
        // early read does not reach json::parse, which would throw on it.
        if (nl == std::string::npos) break;
        std::string line = body.substr(pos, nl - pos);
        pos = nl + 1;
        // Searching backwards from position 0 makes rfind a test of how the line begins. The 7 and
        // the 6 below are the lengths of the two prefixes, space included.
        if (line.rfind("event: ", 0) == 0) event = line.substr(7);
        else if (line.rfind("data: ", 0) == 0) out.emplace_back(event, json::parse(line.substr(6)));
    }
    return out;
}

// The workspace holds a file in a folder, a file at the top, a link that leads out, a link that
// stays inside and a link to nothing. Several tests compare whole listings or exact hits, so a
// file added here changes what they must expect.
class Docs : public InProcess {
protected:
    fs::path ws = dir / "ws";

    // The tree is complete before the settings call makes it the workspace, so the first scan of
    // that folder can meet all of it.
    void SetUp() override {
        write_file(ws / "a" / "f.txt", "hello");
        write_file(ws / "report.md", "quarterly budget figures");
        fs::create_directories(dir / "outside");
        write_file(dir / "outside" / "secret.txt", "secret");
        fs::create_directory_symlink(dir / "outside", ws / "link_out");
        fs::create_symlink(ws / "a" / "f.txt", ws / "link_in");
        // Nothing creates "gone", so this link has no target to resolve.
        fs::create_symlink(dir / "gone", ws / "dangling");
        InProcess::SetUp();
        send("PATCH", "/settings", {{"workspace_dir", ws.string()}});
    }

    // Paths of the hits of one tier of a unified search.
    std::vector<std::string> tier_paths(const std::string& q, const std::string& tier) {
        // Each call runs a full search and reads its stream to the end, which lets the tests poll
        // by calling it again. It needs hits that have a path: a hit without one would give a null
        // that cannot become a string, so the cloud test reads its events itself.
        Response r = call("GET", "/api/documents/unified-search?q=" + url_encode(q));
        EXPECT_EQ(r.status, 200u);
        std::vector<std::string> out;
        for (auto& [event, data] : events_of(body_of(r)))
            if (event == "tier" && data["tier"] == tier)
                for (auto& hit : data["results"]) out.push_back(hit["path"]);
        return out;
    }
};

// The codes tell the reasons apart: 400 for a path that leaves its root, 404 for an unknown root
// or a missing file, and 403 for a thumbnail outside. The thumbnail route is given an absolute
// path, not a root and a name, hence the encoded full paths in its cases.
TEST_F(Docs, PathsStayInsideTheirRoot) {
    struct Case {
        std::string target;
        unsigned status;
    } cases[] = {
        {"/explore/browse/workspace?path=", 200},
        {"/explore/browse/workspace?path=a", 200},
        {"/explore/browse/workspace?path=a%2F", 200},
        {"/explore/preview/workspace?path=a%2Ff.txt", 200},
        {"/explore/preview/workspace?path=link_in", 200},            // a link that stays inside
        {"/explore/browse/workspace?path=..", 400},                  // "../"
        {"/explore/browse/workspace?path=..%2F", 400},
        {"/explore/browse/workspace?path=a%2F..%2F..", 400},         // leaves through a subfolder
        {"/explore/browse/workspace?path=%2Fetc", 400},              // absolute
        {"/explore/preview/workspace?path=%2Fetc%2Fpasswd", 400},
        {"/explore/browse/workspace?path=link_out", 400},            // a link out
        {"/explore/preview/workspace?path=link_out%2Fsecret.txt", 400},
        {"/explore/preview/workspace?path=dangling", 400},
        {"/explore/preview/workspace?path=missing.txt", 404},
        {"/explore/browse/workspace%2F..?path=", 404},               // an encoded slash in the root name
        {"/explore/browse/other?path=", 404},
        {"/api/documents/download/a%2Ff.txt?root=workspace", 200},
        {"/api/documents/download/..%2Foutside%2Fsecret.txt?root=workspace", 400},
        {"/api/documents/download/link_out%2Fsecret.txt?root=workspace", 400},
        {"/api/documents/thumbnail?path=" + url_encode((dir / "outside" / "secret.txt").string()), 403},
        {"/api/documents/thumbnail?path=" + url_encode((ws / "link_out" / "secret.txt").string()), 403},
    };
    for (const auto& c : cases) {
        Response r = call("GET", c.target);
        EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
        // No name in the fixture's workspace holds the word "secret", so finding it in an accepted
        // answer means something from outside came through. A workspace file with that word in its
        // name would make the listings fail here.
        if (r.status == 200) {
            EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.target;
        }
    }
}

// A bad new name or an empty path is 422, a path that leaves the root or a folder moved into
// itself is 400, and an unknown root is 404. No case may change anything, so they can share one
// tree and their order does not matter.
TEST_F(Docs, ChangesRefuseNamesAndPathsThatLeaveTheRoot) {
    struct Case {
        std::string route;
        json body;
        unsigned status;
    } cases[] = {
        {"/explore/rename", {{"root", "workspace"}, {"path", "a/f.txt"}, {"new_name", "x/y"}}, 422},
        {"/explore/rename", {{"root", "workspace"}, {"path", "a/f.txt"}, {"new_name", ".."}}, 422},
        {"/explore/rename", {{"root", "workspace"}, {"path", "../outside"}, {"new_name", "z"}}, 400},
        {"/explore/rename", {{"root", "workspace"}, {"path", ""}, {"new_name", "z"}}, 422},  // the root itself
        {"/explore/move", {{"root", "workspace"}, {"path", "a/f.txt"}, {"dest_dir", "link_out"}}, 400},
        {"/explore/move", {{"root", "workspace"}, {"path", "a"}, {"dest_dir", "a"}}, 400},
        {"/explore/move", {{"root", "workspace"}, {"path", "link_out/secret.txt"}, {"dest_dir", ""}}, 400},
        {"/explore/delete", {{"root", "workspace"}, {"path", "/etc/hosts"}}, 400},
        {"/explore/delete", {{"root", "workspace"}, {"path", ""}}, 422},
        {"/explore/delete", {{"root", "elsewhere"}, {"path", "a"}}, 404},
        {"/explore/create-folder-in-root", {{"root", "workspace"}, {"parent_path", ""}, {"name", "../x"}}, 422},
        {"/explore/create-folder-in-root", {{"root", "workspace"}, {"parent_path", "link_out"}, {"name", "x"}}, 400},
    };
    // The last argument is the status expected of the answer.
    for (const auto& c : cases) send("POST", c.route, c.body, c.status);
    EXPECT_TRUE(fs::exists(dir / "outside" / "secret.txt"));
    // The last case asks for a folder "x" under link_out; had the link been followed, it would
    // have appeared here.
    EXPECT_FALSE(fs::exists(dir / "outside" / "x"));
    // Deleting a link removes the link, not what it points to.
    send("POST", "/explore/delete", {{"root", "workspace"}, {"path", "link_out"}});
    EXPECT_TRUE(fs::exists(dir / "outside" / "secret.txt"));
}

// The steps build on one another: report.md becomes Budget.md, moves into the new a/sub, and goes
// away with folder a at the end. The repeated create answers 409 and must leave the existing
// folder usable, as the move goes into it.
TEST_F(Docs, CreateRenameMoveDeleteAndList) {
    send("POST", "/explore/create-folder-in-root", {{"root", "workspace"}, {"parent_path", "a"}, {"name", "sub"}});
    send("POST", "/explore/create-folder-in-root", {{"root", "workspace"}, {"parent_path", "a"}, {"name", "sub"}}, 409);
    send("POST", "/explore/rename", {{"root", "workspace"}, {"path", "report.md"}, {"new_name", "Budget.md"}});
    send("POST", "/explore/move", {{"root", "workspace"}, {"path", "Budget.md"}, {"dest_dir", "a/sub"}});
    json listing = send("GET", "/explore/browse/workspace?path=a%2Fsub", json(), 200);
    // If send could not give the answer as JSON, the listing is fetched again with a plain call
    // and parsed here.
    if (listing.is_discarded()) listing = json::parse(call("GET", "/explore/browse/workspace?path=a%2Fsub").body);
    ASSERT_EQ(listing["entries"].size(), 1u);
    EXPECT_EQ(listing["entries"][0]["path"], "a/sub/Budget.md");
    EXPECT_EQ(listing["entries"][0]["extension"], ".md");
    // One crumb for each step of the path, each with the path from the root down to it, so "a/sub"
    // gives "a" and then "a/sub".
    EXPECT_EQ(listing["breadcrumbs"], json::parse(R"([{"path":"a","label":"a"},{"path":"a/sub","label":"sub"}])"));
    // Folders first, then names without regard to case; hidden entries left out.
    write_file(ws / ".hidden", "x");
    write_file(ws / "B.txt", "x");
    json top = json::parse(call("GET", "/explore/browse/workspace?path=").body);
    std::vector<std::string> names;
    for (auto& e : top["entries"]) names.push_back(e["name"]);
    // A link to a folder sorts among the folders, while the dangling link and the link to a file
    // sort among the files. report.md is missing because it was renamed and moved away above.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "link_out", "B.txt", "dangling", "link_in"}));
    // The folder is not empty: f.txt and sub/Budget.md go with it.
    send("POST", "/explore/delete", {{"root", "workspace"}, {"path", "a"}});
    EXPECT_FALSE(fs::exists(ws / "a"));
}

TEST_F(Docs, TheIndexFindsASavedFileByItsText) {
    // The first scan finds the files already there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The index works in the background, so the test polls for up to ten seconds. A loop that runs
    // out of time does not fail by itself; the exact comparison after it does.
    while (tier_paths("budget", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tier_paths("budget", "fts"), std::vector<std::string>{(ws / "report.md").string()});
    // The word "report" is in the name and not in the text, so this hit can come from the title
    // alone.
    EXPECT_EQ(tier_paths("report", "title"), std::vector<std::string>{(ws / "report.md").string()});

    // A file saved later is found by a word inside it once the watch has seen it.
    write_file(ws / "deep" / "er" / "notes.txt", "the platypus met an echidna");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // "platyp" is just the start of a word in the file. It matches because the last word of a
    // query is searched as a prefix, as QueriesAreQuotedWords shows. The two folders are new as
    // well, so the watch has to pick up files in folders made after it began.
    while (tier_paths("platyp", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tier_paths("platyp", "fts"), std::vector<std::string>{(ws / "deep" / "er" / "notes.txt").string()});

    // The text of a PDF, through pdftotext.
    write_file(ws / "scan.pdf", minimal_pdf());
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tier_paths("zebra", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tier_paths("zebra", "fts"), std::vector<std::string>{(ws / "scan.pdf").string()});

    // A folder renamed: its files are found under the new name, and saves inside it still reach the index.
    fs::rename(ws / "deep", ws / "moved");
    // Written straight after the rename and two levels down, so the save is found just if the
    // renamed folder is followed under its new path.
    write_file(ws / "moved" / "er" / "later.txt", "a wombat arrived");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tier_paths("wombat", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tier_paths("wombat", "fts"), std::vector<std::string>{(ws / "moved" / "er" / "later.txt").string()});
    // This has no wait of its own: once later.txt is found, notes.txt must already be listed under
    // the new path. The comparison is with one single path, so an entry left behind under "deep"
    // would fail it.
    EXPECT_EQ(tier_paths("platypus", "fts"), std::vector<std::string>{(ws / "moved" / "er" / "notes.txt").string()});
    // The old name is restored because the deletion below goes by deep/er/notes.txt.
    fs::rename(ws / "moved", ws / "deep");

    // Saved again with other text: found by the new words only.
    write_file(ws / "report.md", "annual forecast");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tier_paths("forecast", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tier_paths("forecast", "fts"), std::vector<std::string>{(ws / "report.md").string()});
    // The new text must replace the old in the index; text merely added would leave "budget"
    // findable.
    EXPECT_TRUE(tier_paths("budget", "fts").empty());

    // Deleted: gone from both tiers.
    fs::remove(ws / "deep" / "er" / "notes.txt");
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is turned round here: the loop waits for the hit to disappear.
    while (!tier_paths("platypus", "fts").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(tier_paths("platypus", "fts").empty());
    // Checked without a further wait, so the title entry has to be gone by the time the text entry
    // is.
    EXPECT_TRUE(tier_paths("notes", "title").empty());

    json status = json::parse(call("GET", "/api/documents/index-status").body);
    EXPECT_EQ(status["phase"], "watching");
}

TEST_F(Docs, UnifiedSearchStreamsEveryTierThenDone) {
    // The query matches no name or text of the fixture, which shows that tiers without hits are
    // announced too.
    Response r = call("GET", "/api/documents/unified-search?q=zz&limit=5");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.content_type.rfind("text/event-stream", 0), 0u);
    auto events = events_of(body_of(r));
    std::vector<std::string> tiers;
    for (auto& [event, data] : events)
        if (event == "tier") tiers.push_back(data["tier"]);
    // The order is part of what is promised, and the check of events[2] below relies on it: that
    // is the semantic tier.
    EXPECT_EQ(tiers, (std::vector<std::string>{"title", "fts", "semantic", "vision_semantic", "system"}));
    EXPECT_EQ(events.back().first, "done");
    // The tiers it cannot compute say so.
    EXPECT_TRUE(events[2].second.contains("note"));
    // A limit that is no number is refused with a plain status before any stream starts.
    EXPECT_EQ(call("GET", "/api/documents/unified-search?q=zz&limit=abc").status, 422u);
    // The whole-computer search needs full access.
    EXPECT_EQ(call("GET", "/api/documents/search?q=zz").status, 403u);
}

// Shows that a tier's hits can be read while later tiers are still to be computed. An answer
// gathered whole before sending would fail, since nothing could arrive during the hold.
TEST_F(Docs, EachTierIsSentAsSoonAsItIsComputed) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The title must be in the index before the held search runs, because that search is made once
    // and not repeated.
    while (tier_paths("report", "title").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Held after the first tier: the title hits are out while the content tier is not computed yet.
    send("POST", "/api/test/documents/hold-search", {{"hold", true}});
    Response r = call("GET", "/api/documents/unified-search?q=report");
    ASSERT_EQ(r.status, 200u);
    ASSERT_TRUE(r.stream);
    StreamReader reader(r.stream);
    // The read stops at the event line, but the count below needs the data line too. This works
    // when both come in the same piece; a data line still on its way would give no pair at all.
    std::string early = reader.read_until([](const std::string& t) { return t.find("event: tier") != std::string::npos; });
    auto first = events_of(early);
    ASSERT_EQ(first.size(), 1u) << early;
    EXPECT_EQ(first[0].second["tier"], "title");
    EXPECT_EQ(first[0].second["results"][0]["path"], (ws / "report.md").string());
    EXPECT_FALSE(reader.finished);

    // The tiers after the title wait for this; without it read_all would run into its deadline.
    send("POST", "/api/test/documents/hold-search", {{"hold", false}});
    std::vector<std::string> order;
    // read_all returns the text from the start of the stream, so "title", already read above,
    // leads the list again. Events other than tiers are listed by their own name, which puts
    // "done" last.
    for (auto& [event, data] : events_of(reader.read_all()))
        order.push_back(event == "tier" ? data["tier"].get<std::string>() : event);
    EXPECT_EQ(order, (std::vector<std::string>{"title", "fts", "semantic", "vision_semantic", "system", "done"}));
    EXPECT_TRUE(reader.finished);
}

TEST_F(Docs, CloudDocumentsUploadListPageAndSearch) {
    // Without a session the list still answers, with connected false, while an upload is refused
    // with 401.
    EXPECT_EQ(json::parse(call("GET", "/api/orvik/docs/?limit=14").body)["connected"], false);
    send("POST", "/api/orvik/docs/upload-local", {{"file_path", "report.md"}}, 401);
    send("POST", "/api/test/orvik/session", {{"email", "ada@example.com"}});
    // Uploading the same file three times makes three documents; a later one does not replace an
    // earlier one, as the count of 3 below shows.
    for (int i = 0; i < 3; ++i) send("POST", "/api/orvik/docs/upload-local", {{"file_path", "report.md"}});
    send("POST", "/api/orvik/docs/upload-local", {{"file_path", "a/f.txt"}});
    send("POST", "/api/orvik/docs/upload-local", {{"file_path", "link_out/secret.txt"}}, 400);
    send("POST", "/api/orvik/docs/upload-local", {{"file_path", "../outside/secret.txt"}}, 400);
    // Three documents match, the offset skips two, so one is left on this page although the limit
    // is 2. total_count counts the matches, not the page.
    json page = json::parse(call("GET", "/api/orvik/docs/?limit=2&offset=2&search=report").body);
    EXPECT_EQ(page["connected"], true);
    EXPECT_EQ(page["total_count"], 3);
    ASSERT_EQ(page["files"].size(), 1u);
    EXPECT_EQ(page["files"][0]["filename"], "report.md");
    EXPECT_EQ(page["files"][0]["file_type"], "md");
    // Three copies of report.md and one f.txt; the two refused uploads added nothing.
    EXPECT_EQ(json::parse(call("GET", "/api/orvik/docs/?limit=50").body)["total_count"], 4);
    // The documents are the account's own: the storage's public address gives none of them out.
    auto objects = app->store.query("SELECT name FROM cloud_objects WHERE bucket = 'documents'");
    ASSERT_EQ(objects.size(), 4u);
    // The name comes from the store itself, so the address is that of a document that exists, and
    // the 404 is not due to a wrong name.
    Response open = call_without_token("GET", "/cloud/storage/v1/object/public/documents/" + objects[0].text("name"));
    EXPECT_EQ(open.status, 404u);
    EXPECT_EQ(open.body.find("quarterly"), std::string::npos);
    // The title tier of the unified search carries the cloud documents, without a path.
    Response r = call("GET", "/api/documents/unified-search?q=f.tx");
    // The local a/f.txt can match the same query, so the name alone proves nothing. A hit counts
    // just when it also lacks a path, which sets the cloud copy apart.
    bool cloud_hit = false;
    for (auto& [event, data] : events_of(body_of(r)))
        if (event == "tier" && data["tier"] == "title")
            for (auto& hit : data["results"]) cloud_hit |= !hit.contains("path") && hit["filename"] == "f.txt";
    EXPECT_TRUE(cloud_hit);
}

// A fresh install (empty HOME, no settings) gets the default workspace with its two folders, browsed and
// indexed before any workspace folder is chosen; an install whose settings name a folder gets none.
TEST(FreshInstall, GetsTheDefaultWorkspace) {
    // HOME is pointed at an empty folder before the first app is made, since the default workspace
    // is placed under it, and is set back at the end for the other tests in the process.
    TempDir temp;
    fs::path dir = temp.path;
    fs::path home = dir / "home";
    fs::create_directories(home);
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.c_str(), 1);
    // Each app made here uses the same data folder, so a later one starts with the settings an
    // earlier one saved.
    auto make_app = [&] {
        Config c;
        c.port = 18741;
        c.token = kToken;
        c.data_path = dir / "data";
        auto app = std::make_unique<App>(std::move(c));
        register_all_routes(*app);
        return app;
    };
    // The status is checked in here, so the calls further down that ignore the result are still
    // tests: they fail on anything but 200.
    auto get = [](App& app, const std::string& target) {
        Request r = make_request("GET", target, {{"Host", "127.0.0.1:18741"}, {"X-WYK-Token", kToken}}, "");
        Response res = app.handle(r);
        EXPECT_EQ(res.status, 200u) << target << " " << res.body;
        return body_of(res);
    };
    {
        // The block ends this app's life before the next one opens the same data folder.
        auto app = make_app();
        fs::path ws = home / "wyk-workspace";
        EXPECT_TRUE(fs::is_directory(ws / "projects"));
        EXPECT_TRUE(fs::is_directory(ws / "documents"));
        json info = json::parse(get(*app, "/workspace/info"));
        EXPECT_EQ(info["path"], ws.string());
        EXPECT_EQ(info["exists"], true);
        // The two folders made at the start, "projects" and "documents", and nothing else.
        EXPECT_EQ(info["item_count"], 2);
        json listing = json::parse(get(*app, "/explore/browse/workspace?path="));
        std::vector<std::string> names;
        for (auto& e : listing["entries"]) names.push_back(e["name"]);
        EXPECT_EQ(names, (std::vector<std::string>{"documents", "projects"}));
        EXPECT_FALSE(json::parse(get(*app, "/settings")).contains("workspace_dir"));  // still the first-run choice

        write_file(ws / "documents" / "first.txt", "a narwhal surfaced");
        std::string body;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The answer is assigned inside the condition, so the body checked after the loop is the
        // last one the loop looked at. The loop waits for the bare file name; the check then asks
        // for the full path.
        while ((body = get(*app, "/api/documents/unified-search?q=narwhal")).find("first.txt") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(body.find((ws / "documents" / "first.txt").string()), std::string::npos);

        // One rule for every file route: the default workspace is readable by downloads, thumbnails and git.
        GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
        gdk_pixbuf_fill(pix, 0xffffffff);
        ASSERT_TRUE(gdk_pixbuf_save(pix, (ws / "documents" / "dot.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(pix);
        get(*app, "/api/documents/download/documents%2Fdot.png?root=workspace");
        get(*app, "/api/documents/thumbnail?path=" + url_encode((ws / "documents" / "dot.png").string()));
        get(*app, "/api/git/status?path=" + url_encode(ws.string()));
    }
    {
        auto app = make_app();
        // Chooses a workspace and saves it in the data folder. The next app is the one under test:
        // it must find this setting and leave the default alone.
        Request r = make_request("PATCH", "/settings",
                                 {{"Host", "127.0.0.1:18741"}, {"X-WYK-Token", kToken}, {"Content-Type", "application/json"}},
                                 json{{"workspace_dir", (dir / "chosen").string()}}.dump());
        EXPECT_EQ(app->handle(r).status, 200u);
    }
    // The first app created this folder, so it has to go before the last check can tell whether a
    // new start makes it again.
    fs::remove_all(home / "wyk-workspace");
    // The app is destroyed at the end of this statement; what its start did to the disk is what
    // counts.
    make_app();
    EXPECT_FALSE(fs::exists(home / "wyk-workspace"));
    setenv("HOME", saved_home.c_str(), 1);
}

TEST(DocIndexText, QueriesAreQuotedWords) {
    // A star follows the last word, so it matches as a prefix while the user is still typing it.
    EXPECT_EQ(DocIndex::fts_query("budget"), "\"budget\"*");
    // Quotes and stars typed by the user are dropped and each word is quoted anew. That makes OR a
    // word to look for and not an operator, and the star at the end is the function's own.
    EXPECT_EQ(DocIndex::fts_query("  q3 \"budget\" OR x*"), "\"q3\" \"budget\" \"OR\" \"x\"*");
    // With no word left the query is empty, not a pair of empty quotes.
    EXPECT_EQ(DocIndex::fts_query("-- ;"), "");
}

// A token is tied to one address. The calls without the app token show that it opens that address
// and fails for another file, for the same address with one more parameter, and for another route
// and method.
TEST_F(Docs, LinkTokensOpenOneAddressForAShortTime) {
    write_file(ws / "pic.txt", "x");
    std::string address = "/api/documents/download/a%2Ff.txt?root=workspace";
    json issued = send("POST", "/api/link-token", {{"address", address}});
    std::string token = issued["token"];
    EXPECT_NE(token, kToken);
    // The token travels as a parameter of the very address it was issued for, so that parameter
    // cannot count as part of the address compared.
    EXPECT_EQ(call_without_token("GET", address + "&token=" + url_encode(token)).status, 200u);
    EXPECT_EQ(call_without_token("GET", "/api/documents/download/pic.txt?root=workspace&token=" + url_encode(token)).status,
              401u);
    EXPECT_EQ(call_without_token("GET", address + "&token=" + url_encode(token) + "&extra=1").status, 401u);
    EXPECT_EQ(call_without_token("POST", "/explore/delete?token=" + url_encode(token), R"({"root":"workspace","path":"a"})").status,
              401u);
    // Not every address can have a token: for the settings route the request itself is refused.
    send("POST", "/api/link-token", {{"address", "/settings"}}, 422);
    // From here the check is called directly with a time of the test's choosing, so expiry is
    // tested on both sides without waiting.
    Request req = make_request("GET", address, {}, "");
    int64_t expires = issued["expires_at"];
    EXPECT_TRUE(link_token_valid(req, token, kToken, expires - 10));
    EXPECT_FALSE(link_token_valid(req, token, kToken, expires + 1));
    // Same token and same time, but another key in place of the app's token: a token is worth
    // nothing under a key it was not issued with.
    EXPECT_FALSE(link_token_valid(req, token, std::string(64, 'e'), expires - 10));
}

TEST_F(Docs, ThumbnailsForImagesAndPdfs) {
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200);
    gdk_pixbuf_fill(pix, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pix, (ws / "p.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(pix);
    // A picture of 300 × 200 asked for at size 64: the longer edge becomes 64 and the other 200 ×
    // 64 / 300 = 42.67, rounded to 43.
    Response r = call("GET", "/api/documents/thumbnail?path=" + url_encode((ws / "p.png").string()) + "&size=64");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.content_type, "image/png");
    // The first byte of a PNG is not a letter; the name follows it in bytes 1 to 3.
    EXPECT_EQ(r.body.substr(1, 3), "PNG");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(r.body.data()), r.body.size(), nullptr));
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns this picture and the test holds no reference of its own, so the loader is
    // released just after the last use of thumb, and thumb is not released separately.
    GdkPixbuf* thumb = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(thumb), 64);  // scaled to the asked edge, proportions kept
    EXPECT_EQ(gdk_pixbuf_get_height(thumb), 43);
    g_object_unref(loader);
    // A PDF's first page, drawn by poppler.
    write_file(ws / "doc.pdf", minimal_pdf());
    Response p = call("GET", "/api/documents/thumbnail?path=" + url_encode((ws / "doc.pdf").string()) + "&size=80");
    ASSERT_EQ(p.status, 200u) << p.body;
    EXPECT_EQ(p.body.substr(1, 3), "PNG");
    // Not an image: no thumbnail, so the page shows the file-kind icon.
    EXPECT_EQ(call("GET", "/api/documents/thumbnail?path=" + url_encode((ws / "a" / "f.txt").string())).status, 415u);
}

}  // namespace
}  // namespace wyk::backend
