// Notes, folders, recaps' folders and recurring tasks: the records through the router, the schedule words,
// and a task that fires over a real /ws connection.
#include <ctime>

#include "harness.h"
#include "services/task_schedule.h"

namespace wyk::backend {
namespace {

using namespace harness;

// Fixture for the tests that go through the routes. A test fills env, the app looks variables up
// through getenv_fn, and the requests then show the effect. The schedule-word tests further down
// need no app and stand outside it.
class NotesTasks : public InProcess {
protected:
    // An absent key reads as unset, not as an empty value. With the map left empty a task's run
    // fails for want of a model, which the event socket test relies on.
    std::map<std::string, std::string> env;  // the stand-in's environment

    void configure(Config& c) override {
        // the event socket tests listen for real: the system picks the port (the app may be running here)
        c.port = 0;
        // The lookup captures the fixture rather than a copy of the map, so a value a test sets
        // after setup is seen at the next lookup. The pointer handed back points into the map's
        // own string: erasing the entry or assigning a new map leaves it dangling, so change env
        // before the requests that read it.
        c.getenv_fn = [this](const char* key) -> const char* {
            auto it = env.find(key);
            return it == env.end() ? nullptr : it->second.c_str();
        };
    }
};

// One folder holds a note and a recap, and a second note stays loose. Deleting the folder must
// clear folder_id on both kinds of item and delete neither.
TEST_F(NotesTasks, NotesFilterByFolderAndFolderDeletionUnfilesItsItems) {
    json work = send("POST", "/api/notes/folders", {{"name", "  Work  "}}, 201);
    EXPECT_EQ(work["name"], "Work");
    std::string folder = work["id"];
    json filed = send("POST", "/api/notes/create", {{"folder_id", folder}}, 201);
    json loose = send("POST", "/api/notes/create", json::object(), 201);
    json recap = send("POST", "/api/recap/create", {{"folder_id", folder}, {"type", "note"}}, 201);

    // Gives the ids in the order the list returns them. Comparing the whole vector checks both
    // which notes came back and that no others did.
    auto ids = [&](const std::string& query) {
        std::vector<std::string> out;
        json list = send("GET", "/api/notes/list" + query);
        for (auto& n : list["items"]) out.push_back(n["id"]);
        return out;
    };
    // The recap sits in the same folder but is not a note, so the count is 2 and not 3.
    EXPECT_EQ(ids("").size(), 2u);
    // The word null in the query asks for notes without a folder, which differs from leaving the
    // parameter out: that returns filed and loose notes alike.
    EXPECT_EQ(ids("?folder_id=null"), std::vector<std::string>{loose["id"]});
    EXPECT_EQ(ids("?folder_id=" + folder), std::vector<std::string>{filed["id"]});

    json renamed = send("PATCH", "/api/notes/folders/" + folder, {{"name", "Clients"}});
    EXPECT_EQ(renamed["name"], "Clients");
    EXPECT_TRUE(send("DELETE", "/api/notes/folders/" + folder)["deleted"]);
    // The loose note plus the one just unfiled make 2; a deletion that took its notes along would
    // leave 1.
    EXPECT_EQ(ids("?folder_id=null").size(), 2u);
    EXPECT_TRUE(send("GET", "/api/recap/" + recap["id"].get<std::string>())["folder_id"].is_null());
    EXPECT_TRUE(send("GET", "/api/notes/folders")["items"].empty());
}

TEST_F(NotesTasks, NoteUpdatesKeepWhatIsNotSentAndRefuseBadInput) {
    json note = send("POST", "/api/notes/create", json::object(), 201);
    std::string id = note["id"];
    // The body holds a backslash, a blank line and a heading mark. It must come back byte for
    // byte, since tidying the Markdown would turn the escaped "1\." into a list item.
    json saved = send("PATCH", "/api/notes/" + id, {{"body", "1\\. not a list\n\n# Heading"}});
    EXPECT_EQ(saved["body"], "1\\. not a list\n\n# Heading");
    // This patch sends the title alone, so the body compared next can only come from what was
    // stored before.
    saved = send("PATCH", "/api/notes/" + id, {{"title", "Plan"}});
    EXPECT_EQ(saved["body"], "1\\. not a list\n\n# Heading");
    EXPECT_EQ(saved["title"], "Plan");
    EXPECT_FALSE(saved["updated_at"].is_null());

    // The statuses separate three kinds of refusal. An id that decodes to something with a slash
    // or an ampersand (%2F, %26) is a 400, a well-formed id that names nothing is a 404, and a
    // body value of the wrong type, a blank name or an unknown folder is a 422.
    RequestCase cases[] = {
        {"PATCH", "/api/notes/" + id, {{"folder_id", "nosuchfolder"}}, 422},
        {"PATCH", "/api/notes/" + id, {{"folder_id", 5}}, 422},
        {"PATCH", "/api/notes/" + id, {{"title", 5}}, 422},
        {"GET", "/api/notes/..%2Fsettings", nullptr, 400},
        {"GET", "/api/notes/a%26b", nullptr, 400},
        {"GET", "/api/notes/list?folder_id=x%2Fy", nullptr, 400},
        {"GET", "/api/notes/0123abcd", nullptr, 404},
        {"DELETE", "/api/notes/0123abcd", nullptr, 404},
        {"POST", "/api/notes/folders", {{"name", "   "}}, 422},
        {"PATCH", "/api/recap/nope-missing", {{"folder_id", nullptr}}, 404},
    };
    for (const auto& c : cases) {
        Response r = call(c);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
        // Parsing throws on a body that is not JSON, so a bare text error fails here as well as
        // one without a detail.
        EXPECT_TRUE(json::parse(r.body).contains("detail")) << c.target;
    }
    // A folder id of another type, and one too long to be an id: the id check refuses it, not a length check.
    EXPECT_EQ(send("PATCH", "/api/notes/" + id, {{"folder_id", 5}}, 422)["detail"],
              "Field must be a text or null: folder_id");
    EXPECT_EQ(send("PATCH", "/api/notes/" + id, {{"folder_id", std::string(65, 'f')}}, 400)["detail"],
              "Invalid folder id");
    // The refused patches left the stored note alone: one of them sent 5 as the title, yet the
    // earlier one is still there.
    EXPECT_EQ(send("GET", "/api/notes/" + id)["title"], "Plan");
}

// A recap opened with "New recap" and left as it came can be discarded; one with anything in it is kept.
TEST_F(NotesTasks, OnlyAnUntouchedRecapIsDiscarded) {
    // Each case gets a recap of its own, so one touch cannot make up for another that had no
    // effect.
    auto fresh = [&] { return send("POST", "/api/recap/create", {{"type", "note"}}, 201)["id"].get<std::string>(); };
    std::string untouched = fresh();
    EXPECT_TRUE(send("DELETE", "/api/recap/" + untouched)["deleted"]);
    // Reading the id again proves the recap is gone, not just that the answer said deleted.
    send("GET", "/api/recap/" + untouched, nullptr, 404);

    // Each touch makes a single change, so a kind of content the discard check overlooks shows up
    // under its own name. The chat case leaves the recap's own fields alone: it creates a
    // conversation that points at the recap through recap_id.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> touch;
    } cases[] = {
        {"a title", [&](const std::string& id) { send("PATCH", "/api/recap/" + id, {{"title", "Plan"}}); }},
        {"notes", [&](const std::string& id) { send("PATCH", "/api/recap/" + id, {{"notes", "- item"}}); }},
        {"a start", [&](const std::string& id) { send("PATCH", "/api/recap/" + id, {{"start", "2026-01-01T10:00:00Z"}}); }},
        {"a transcript",
         [&](const std::string& id) {
             // The braces nest as pairs, then an object of those pairs, then an array around it,
             // so segments is a list with one segment.
             send("PATCH", "/api/recap/" + id + "/transcript", {{"segments", {{{"speaker", "ME"}, {"content", "hi"}}}}});
         }},
        {"a chat", [&](const std::string& id) { EXPECT_LT(call("POST", "/conversations", json({{"id", "c-" + id}, {"recap_id", id}}).dump()).status, 300u); }},
    };
    for (const auto& c : cases) {
        std::string id = fresh();
        c.touch(id);
        // The 409 alone could hide a deletion that happened anyway, so the recap is read back
        // afterwards.
        send("DELETE", "/api/recap/" + id, nullptr, 409);
        EXPECT_EQ(send("GET", "/api/recap/" + id)["id"], id) << c.name;
    }
    send("DELETE", "/api/recap/feedbeef", nullptr, 404);
}

// Words become a schedule and the schedule becomes rule text. "7:30 pm" gives hour 7 + 12 = 19,
// and a weekday without a time gets 9:00. A week without a day ("chaque semaine"), an interval of
// 0 and hour 25 are refused.
TEST(TaskSchedule, WordsBecomeRules) {
    struct Case {
        const char* words;
        const char* rule;  // nullptr: not understood
    } cases[] = {
        {"daily at 09:00", "FREQ=DAILY;BYHOUR=9;BYMINUTE=0"},
        {"Every day at 7:30 pm", "FREQ=DAILY;BYHOUR=19;BYMINUTE=30"},
        {"weekdays at 14:00", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=14;BYMINUTE=0"},
        {"every monday and friday at 8am", "FREQ=WEEKLY;BYDAY=MO,FR;BYHOUR=8;BYMINUTE=0"},
        {"weekly on sunday", "FREQ=WEEKLY;BYDAY=SU;BYHOUR=9;BYMINUTE=0"},
        {"every 2 hours", "FREQ=HOURLY;INTERVAL=2"},
        {"every 15 minutes", "FREQ=MINUTELY;INTERVAL=15"},
        {"hourly", "FREQ=HOURLY;INTERVAL=1"},
        // The same forms in French, accents optional.
        {"chaque minute", "FREQ=MINUTELY;INTERVAL=1"},
        {"Toutes les 15 minutes", "FREQ=MINUTELY;INTERVAL=15"},
        {"toutes les 2h", "FREQ=HOURLY;INTERVAL=2"},
        {"toutes les heures", "FREQ=HOURLY;INTERVAL=1"},
        {"tous les jours à 9h", "FREQ=DAILY;BYHOUR=9;BYMINUTE=0"},
        {"Chaque jour a 19 h 30", "FREQ=DAILY;BYHOUR=19;BYMINUTE=30"},
        {"quotidiennement à midi", "FREQ=DAILY;BYHOUR=12;BYMINUTE=0"},
        {"en semaine à 14:00", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=14;BYMINUTE=0"},
        {"du lundi au vendredi à 8h15", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYHOUR=8;BYMINUTE=15"},
        {"le week-end à 10h", "FREQ=WEEKLY;BYDAY=SA,SU;BYHOUR=10;BYMINUTE=0"},
        {"chaque lundi et le vendredi à 8h", "FREQ=WEEKLY;BYDAY=MO,FR;BYHOUR=8;BYMINUTE=0"},
        {"tous les mardis", "FREQ=WEEKLY;BYDAY=TU;BYHOUR=9;BYMINUTE=0"},
        {"chaque semaine le dimanche", "FREQ=WEEKLY;BYDAY=SU;BYHOUR=9;BYMINUTE=0"},
        {"lun, mer, ven à minuit", "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYHOUR=0;BYMINUTE=0"},
        {"toutes les 0 minutes", nullptr},
        {"tous les jours à 25h", nullptr},
        {"chaque semaine", nullptr},
        {"every 0 minutes", nullptr},
        {"daily at 25:00", nullptr},
        {"every blue moon", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto s = parse_recurrence(c.words);
        // A refused row has no schedule to look into, so the loop moves on before the dereference
        // below.
        if (!c.rule) {
            EXPECT_FALSE(s) << c.words;
            continue;
        }
        // This has to stop the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(s) << c.words;
        EXPECT_EQ(to_rule(*s), c.rule) << c.words;
        // The way back: reading the rule text must give an equal schedule, so keeping a rule as
        // text loses nothing.
        EXPECT_EQ(parse_rule(c.rule), s) << c.words;
    }
}

TEST(TaskSchedule, NextTimeIsTheFirstMatchingLocalTimeAfterNow) {
    // Zeroed first, so minutes and seconds are 0. The year counts from 1900 and months start at 0,
    // so 11 is December.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;  // a Saturday
    tm.tm_hour = 10;
    // A negative value makes mktime work out for itself whether summer time applies in the
    // machine's zone.
    tm.tm_isdst = -1;
    int64_t saturday_10 = std::mktime(&tm);
    // Prints the weekday, with Sunday as 0, then hour and minute without padding: Sunday 09:00
    // reads "0 9:0". Start and result both go through local time, so the expected texts do not
    // name a zone.
    auto at = [](int64_t t) {
        std::time_t tt = t;
        std::tm out{};
        localtime_r(&tt, &out);
        return std::to_string(out.tm_wday) + " " + std::to_string(out.tm_hour) + ":" + std::to_string(out.tm_min);
    };
    EXPECT_EQ(at(next_after(*parse_recurrence("daily at 09:00"), saturday_10)), "0 9:0");      // tomorrow
    EXPECT_EQ(at(next_after(*parse_recurrence("daily at 11:15"), saturday_10)), "6 11:15");    // later today
    EXPECT_EQ(at(next_after(*parse_recurrence("weekdays at 09:00"), saturday_10)), "1 9:0");   // Monday
    // An interval rule has no clock time to match, so the result is compared in plain seconds: 2 *
    // 3600 = 7200.
    EXPECT_EQ(next_after(*parse_recurrence("every 2 hours"), saturday_10), saturday_10 + 7200);
}

TEST_F(NotesTasks, TaskLifecycleAndRefusals) {
    json task = send("POST", "/api/recurring-tasks",
                     {{"title", " Digest "}, {"description", "Sum up"}, {"recurrence", "daily at 09:00"},
                      {"priority", "high"}},
                     201);
    std::string id = task["id"];
    EXPECT_EQ(task["title"], "Digest");
    EXPECT_EQ(task["recurrence_rule"], "FREQ=DAILY;BYHOUR=9;BYMINUTE=0");
    EXPECT_TRUE(task["enabled"]);
    EXPECT_TRUE(task.contains("next_occurrence"));

    json paused = send("PATCH", "/api/recurring-tasks/" + id, {{"enabled", false}});
    EXPECT_FALSE(paused["enabled"]);
    // A paused task leaves the key out altogether; a null value would still count as contained and
    // fail here.
    EXPECT_FALSE(paused.contains("next_occurrence"));
    EXPECT_TRUE(send("PATCH", "/api/recurring-tasks/" + id, {{"enabled", true}})["enabled"]);
    EXPECT_EQ(send("GET", "/api/recurring-tasks")["tasks"].size(), 1u);
    EXPECT_TRUE(send("GET", "/api/recurring-tasks/" + id + "/history")["history"].empty());

    // The schedule, the blank title, the priority and the type of enabled are each wrong in a row
    // of their own, with the rest of that body acceptable, so a 422 can be traced to one field.
    RequestCase cases[] = {
        {"POST", "/api/recurring-tasks", {{"title", "x"}, {"recurrence", "when pigs fly"}}, 422},
        {"POST", "/api/recurring-tasks", {{"title", "  "}, {"recurrence", "hourly"}}, 422},
        {"POST", "/api/recurring-tasks", {{"title", "x"}, {"recurrence", "hourly"}, {"priority", "urgent"}}, 422},
        {"PATCH", "/api/recurring-tasks/" + id, {{"enabled", "yes"}}, 422},
        {"PATCH", "/api/recurring-tasks/a%2Fb", {{"enabled", true}}, 400},
        {"DELETE", "/api/recurring-tasks/feedbeef", nullptr, 404},
    };
    for (const auto& c : cases) {
        Response r = call(c);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << r.body;
    }
    // A refused schedule says why in the language the page asks for.
    std::string refusal = send("POST", "/api/recurring-tasks", {{"title", "x"}, {"recurrence", "quand il pleut"}}, 422)["detail"];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The refused words and examples that may follow are left open.
    EXPECT_EQ(refusal.rfind("Schedule not understood", 0), 0u) << refusal;
    Response french = call("POST", "/api/recurring-tasks", json{{"title", "x"}, {"recurrence", "quand il pleut"}}.dump(),
                           {{"Accept-Language", "fr-FR,fr;q=0.9,en;q=0.8"}});
    EXPECT_EQ(json::parse(french.body)["detail"],
              "Planification non comprise : « quand il pleut » (essayez « tous les jours à 09:00 », « en semaine à "
              "14:00 », « toutes les 2 heures »)");
    // French words end up as the same rule text an English schedule would give, so what follows
    // the parsing need not know the language.
    EXPECT_EQ(send("POST", "/api/recurring-tasks", {{"title", "y"}, {"recurrence", "chaque minute"}}, 201)["recurrence_rule"],
              "FREQ=MINUTELY;INTERVAL=1");

    EXPECT_TRUE(send("DELETE", "/api/recurring-tasks/" + id)["deleted"]);
}

// The real server and a page's /ws connection: a task that comes due is fired once, with its history.
TEST_F(NotesTasks, DueTaskFiresOverTheEventSocket) {
    boost::asio::io_context ioc;
    Server server(*app, ioc);
    std::string error;
    // Configured with port 0, the server has a real port once it listens, so this comes before
    // port() is read for the connection.
    ASSERT_TRUE(server.listen(error)) << error;
    // The server's work runs on this second thread, because the test thread blocks in its socket
    // reads below.
    std::thread runner([&] { ioc.run(); });

    namespace beast = boost::beast;
    boost::asio::io_context client_ioc;
    beast::websocket::stream<beast::tcp_stream> ws(client_ioc);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    ws.handshake("127.0.0.1:" + std::to_string(server.port()), "/ws?token=" + kToken);

    json task = send("POST", "/api/recurring-tasks", {{"title", "Standup"}, {"recurrence", "weekdays at 09:30"}}, 201);
    std::string id = task["id"];
    // Set before the task comes due, so the summary sent to the open page is already in French.
    send("PATCH", "/settings", {{"language", "fr"}});
    // Moves the due time to a second from now; the schedule itself would wait for a weekday at
    // 09:30.
    send("POST", "/api/test/recurring-tasks/" + id + "/due", {{"in_seconds", 1}});

    std::vector<json> got;
    ws.next_layer().expires_after(std::chrono::seconds(10));
    // The empty check comes first because back() on an empty vector is undefined. The loop ends at
    // the message that reports the outcome.
    while (got.empty() || got.back()["type"] != "task_fired") {
        // A new buffer per message: read appends, so a reused one would put the last message's
        // text in front of the next and break the parse.
        beast::flat_buffer buffer;
        ws.read(buffer);
        json message = json::parse(beast::buffers_to_string(buffer.data()));
        // Messages about other things are skipped; one without a task_id yields an empty text,
        // which does not equal the id.
        if (message.value("task_id", "") == id) got.push_back(message);
    }
    ASSERT_EQ(got.front()["type"], "task_fire_started");
    EXPECT_EQ(got.back()["title"], "Standup");
    EXPECT_FALSE(got.back()["success"]);
    // the open pages are told why in the interface's language; the run keeps it for each page to read in its own
    EXPECT_EQ(got.back()["result_summary"].get<std::string>().rfind("Aucun modèle configuré", 0), 0u) << got.back();

    json history = send("GET", "/api/recurring-tasks/" + id + "/history")["history"];
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["status"], "failed");
    EXPECT_EQ(history[0]["summary"].get<std::string>().rfind("No model configured", 0), 0u) << history[0];
    // Fired once: the due time moved on to the next weekday morning.
    json after = send("GET", "/api/recurring-tasks")["tasks"][0];
    EXPECT_TRUE(after.contains("next_occurrence"));
    // The wait is longer than the one-second delay given above, so a due time left unmoved would
    // have had time to fire again and add a second entry.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(send("GET", "/api/recurring-tasks/" + id + "/history")["history"].size(), 1u);

    // The client closes first, then the server stops, then the context, which lets run() return so
    // that join can finish. The thread uses ioc by reference and must be joined before either goes
    // out of scope: destroying a joinable std::thread ends the program.
    ws.next_layer().close();
    server.stop();
    ioc.stop();
    runner.join();
}

// With a model configured, the routine really runs: its answer streams over /ws and becomes the run's summary.
TEST_F(NotesTasks, DueTaskRunsOnTheConfiguredModel) {
    // The answer comes in two pieces, so the summary checked below is right only if they are
    // joined in order.
    ModelServer model(ModelServer::streaming({"Three ", "unread mails."}));
    // Set once the model server has its address and before the task is made due, since the run
    // finds its model through these two variables.
    env = {{"WYK_MODEL_BASE_URL", model.base()}, {"WYK_MODEL_NAME", "test-model"}};
    json task = send("POST", "/api/recurring-tasks",
                     {{"title", "Inbox"}, {"description", "Count my unread mail"}, {"recurrence", "hourly"}}, 201);
    std::string id = task["id"];
    send("POST", "/api/test/recurring-tasks/" + id + "/due", json::object());
    json history;
    // Polls for up to about 100 * 100 ms = 10 s. An entry can already be there with the status
    // "running", so a history that is not empty is not enough to stop.
    for (int i = 0; i < 100; ++i) {
        history = send("GET", "/api/recurring-tasks/" + id + "/history")["history"];
        if (!history.empty() && history[0]["status"] != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["status"], "completed");
    EXPECT_EQ(history[0]["summary"], "Three unread mails.");
    auto bodies = model.bodies();
    // One run makes one request to the model. The assertion also guards the indexing below.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["model"], "test-model");
    // The description has to reach the model, not just the title. Searching the dumped messages
    // leaves open which message carries it.
    EXPECT_NE(bodies[0]["messages"].dump().find("Count my unread mail"), std::string::npos);
}

}  // namespace
}  // namespace wyk::backend
