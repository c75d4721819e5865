/*
 * Tests the capture commands from start to stop with a fake microphone and loopback, in a
 * temporary folder. The commands take no handle and so share one recording per process: a test
 * that starts one must end it, or the next would be refused. Env supplies the fakes and the event
 * log, and the tests check the commands' answers, the WAV file left on disk and the events sent.
 */
#include <gtest/gtest.h>

#include <future>

#include "capture.h"
#include "fakes.h"
#include "test_util.h"

using namespace wyk::recap;
using namespace wyk::recap::test;
using namespace std::chrono;

namespace {

// Has to outlive the recording it starts, since the environments it hands out refer to its folder,
// log and fakes. env() can be called repeatedly: every result shares the same fakes, so a failure
// set on a fake reaches the next start.
struct Env {
    TempDir dir;
    EventLog log;
    std::shared_ptr<FakeMicHost> mic = std::make_shared<FakeMicHost>();
    FakeLoopback loop;
    CaptureEnv env() {
        CaptureEnv e;
        e.app_data_dir = dir.path;
        e.backend_port = [] { return uint16_t(1); };  // nothing listens: the streamers back off
        e.backend_token = [] { return std::string("t0ken"); };
        e.emit = log.sink();
        e.mic_host = mic;
        e.loopback_opener = loop.opener();
        e.mic_timing = fast_mic_timing();
        e.loopback_timing = fast_loopback_timing();
        return e;
    }
};

StartArgs args(std::string id) {
    StartArgs a;
    a.meeting_id = std::move(id);
    return a;
}

}  // namespace

// Compares the dumped text, because comparing parsed values would not show a changed key order.
// Absent values must appear as null, not be left out.
TEST(CaptureCommands, StatusObjectKeepsKeyOrder) {
    EXPECT_EQ(capture_status_json(false, false, std::nullopt, 0, std::nullopt).dump(),
              R"({"recording":false,"paused":false,"meeting_id":null,"duration_ms":0,"file_path":null})");
    EXPECT_EQ(capture_status_json(true, true, "r1", 42, "/a/r1.wav").dump(),
              R"({"recording":true,"paused":true,"meeting_id":"r1","duration_ms":42,"file_path":"/a/r1.wav"})");
}

TEST(CaptureCommands, IdleAnswers) {
    auto s = capture_status();
    ASSERT_TRUE(s.is_ok());
    EXPECT_EQ(s.value()["recording"], false);
    EXPECT_TRUE(s.value()["meeting_id"].is_null());
    EXPECT_TRUE(s.value()["file_path"].is_null());
    EXPECT_EQ(s.value()["duration_ms"], 0);
    // The commands share one signature, so one loop over their addresses covers all three.
    for (auto* f : {&stop_meeting_capture, &pause_meeting_capture, &resume_meeting_capture})
        EXPECT_EQ((*f)().error(), "no recording in progress");
    // Idle is answered before the channel name is judged: during a recording a wrongly cased name
    // gets "unknown channel" instead.
    EXPECT_EQ(retry_recap_capture("Mic").error(), "no recording in progress");
}

// Follows one recording through pause, resume, retry and a stop while paused. The sleeps give
// lower bounds for the durations, as a sleep does not end early.
TEST(CaptureCommands, RecordingLifecycle) {
    Env e;
    e.loop.set_packet_f32_stereo(480, 0.1f, 0.1f);
    auto started = start_meeting_capture(args("rec-1"), e.env());
    ASSERT_TRUE(started.is_ok()) << started.error();
    const auto path = (e.dir.path / "recordings" / "rec-1.wav").string();
    EXPECT_EQ(started.value()["recording"], true);
    EXPECT_EQ(started.value()["paused"], false);
    EXPECT_EQ(started.value()["meeting_id"], "rec-1");
    EXPECT_EQ(started.value()["duration_ms"], 0);
    EXPECT_EQ(started.value()["file_path"], path);
    // the recording and its folder are the user's only
    namespace fs = std::filesystem;
    // Masked with perms::all so that only the read, write and execute bits count: 0600 for the
    // file and 0700 for the folder.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(e.dir.path / "recordings").permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_EQ(start_meeting_capture(args("rec-2"), e.env()).error(), "recording already in progress");
    // The refusal has to come before any file is made for the second id.
    EXPECT_FALSE(std::filesystem::exists(e.dir.path / "recordings" / "rec-2.wav"));

    std::this_thread::sleep_for(milliseconds(120));
    auto p = pause_meeting_capture();
    ASSERT_TRUE(p.is_ok());
    EXPECT_EQ(p.value()["paused"], true);
    EXPECT_EQ(pause_meeting_capture().error(), "recording is already paused");
    const uint64_t frozen = capture_status().value()["duration_ms"];
    // Recording ran for at least the 120 ms sleep; 20 ms are left as slack.
    EXPECT_GE(frozen, 100u);
    std::this_thread::sleep_for(milliseconds(100));
    // Exact equality: paused time must not count at all.
    EXPECT_EQ(capture_status().value()["duration_ms"], frozen);
    EXPECT_EQ(resume_meeting_capture().value()["paused"], false);
    EXPECT_EQ(resume_meeting_capture().error(), "recording is not paused");

    // Channel names are matched with their case. A retry that is accepted answers null.
    EXPECT_EQ(retry_recap_capture("SYSTEM").error(), "unknown channel: SYSTEM");
    EXPECT_TRUE(retry_recap_capture("mic").value().is_null());

    std::this_thread::sleep_for(milliseconds(200));
    // A stop while paused answers paused false and leaves the current pause out.
    ASSERT_TRUE(pause_meeting_capture().is_ok());
    std::this_thread::sleep_for(milliseconds(100));
    auto stopped = stop_meeting_capture();
    ASSERT_TRUE(stopped.is_ok()) << stopped.error();
    EXPECT_EQ(stopped.value()["recording"], false);
    EXPECT_EQ(stopped.value()["paused"], false);
    EXPECT_EQ(stopped.value()["meeting_id"], "rec-1");
    EXPECT_EQ(stopped.value()["file_path"], path);
    const uint64_t d = stopped.value()["duration_ms"];
    // The 200 ms after the resume count in full. Had the 100 ms of the second pause counted too,
    // the total would be at least frozen + 300: with frozen at 120, 320 to 419 passes and 420
    // fails.
    EXPECT_GE(d, frozen + 200);
    EXPECT_LT(d, frozen + 300);
    EXPECT_EQ(stop_meeting_capture().error(), "no recording in progress");

    auto b = read_file(path);
    ASSERT_GE(b.size(), 44u);
    // The four bytes at offset 40 of the 44-byte WAV header give the length of the sample data,
    // which must match what follows once the recording has stopped.
    EXPECT_EQ(le32(b, 40), b.size() - 44);
    EXPECT_GT(b.size(), 44u + 480u);  // the fakes' audio reached the file
    // Stream health went out for both channels (nothing listens on the port).
    EXPECT_FALSE(e.log.dumps(kStreamHealthEvent, "mic").empty());
    EXPECT_FALSE(e.log.dumps(kStreamHealthEvent, "system").empty());
}

// Each refused start must leave the commands idle, or the following case would get "recording
// already in progress" instead of its own error.
TEST(CaptureCommands, RefusedStarts) {
    {
        Env e;
        // Ids become file names, so path separators and dots are refused. The 129 letters are
        // refused for their length alone.
        for (const std::string& id : std::vector<std::string>{"", "../x", "a/b", "x.wav", std::string(129, 'a')})
            EXPECT_EQ(start_meeting_capture(args(id), e.env()).error(), "invalid meeting id") << id;
        auto env = e.env();
        env.app_data_dir.reset();
        // rfind from position 0 tests for a prefix; what follows it is left open.
        EXPECT_EQ(start_meeting_capture(args("r"), env).error().rfind("APPDATA: ", 0), 0u);
        // A plain file takes the place of the data folder, so no folder can be made below it.
        std::ofstream(e.dir.path / "file") << "x";
        env = e.env();
        env.app_data_dir = e.dir.path / "file";
        EXPECT_EQ(start_meeting_capture(args("r"), env).error().rfind("mkdir recordings: ", 0), 0u);
    }
    {  // microphone fails: its text, idle, and a 44-byte file
        Env e;
        // Makes the first attempt to build the microphone stream fail.
        e.mic->failing_builds = 1;
        EXPECT_EQ(start_meeting_capture(args("m1"), e.env()).error(), "mic stream: device busy");
        EXPECT_EQ(capture_status().value()["recording"], false);
        EXPECT_EQ(read_file(e.dir.path / "recordings" / "m1.wav").size(), 44u);
    }
    {  // loopback fails: its text, and the microphone worker has been stopped
        Env e;
        // The loopback's next open returns this text, which must reach the caller unchanged.
        e.loop.s->open_results.push_back(std::string("initialize_client (loopback): refused"));
        EXPECT_EQ(start_meeting_capture(args("l1"), e.env()).error(), "initialize_client (loopback): refused");
        EXPECT_EQ(capture_status().value()["recording"], false);
        EXPECT_EQ(read_file(e.dir.path / "recordings" / "l1.wav").size(), 44u);
        // The environment passed to the start held a reference too, but that temporary went at the
        // end of its statement, so a count above 1 would mean a worker still holds the host.
        EXPECT_EQ(e.mic.use_count(), 1);  // the supervisor released its host: it has ended
    }
}

TEST(CaptureCommands, AsyncStartAndExitFinalises) {
    Env e;
    e.loop.set_packet_f32_stereo(480, 0.1f, 0.1f);
    // The callback refers to this local promise; get() below waits for the answer, so the promise
    // is still there when it arrives.
    std::promise<wyk::CmdResult> answer;
    start_meeting_capture_async(args("async-1"), e.env(), [&](wyk::CmdResult r) { answer.set_value(std::move(r)); });
    auto r = answer.get_future().get();
    ASSERT_TRUE(r.is_ok()) << r.error();
    std::this_thread::sleep_for(milliseconds(100));
    // Ends the recording without a stop command; the file must then be as complete as after a
    // stop, with the data length in its header.
    finalize_on_exit();
    EXPECT_EQ(capture_status().value()["recording"], false);
    auto b = read_file(e.dir.path / "recordings" / "async-1.wav");
    EXPECT_EQ(le32(b, 40), b.size() - 44);
}
