/*
 * Exercises the loopback and microphone workers against fake sources, checking the blocks they
 * deliver and the exact sequence of health events. A setup error during the start comes back as
 * its result; later failures appear as events in the log. The recovery tests start a worker, make
 * the fake fail, wait on the log and compare it with a full list. They pin one rule: the first
 * three failures within 60 s lead to rebuilds, the fourth gives up, and the worker then rests
 * until the retry flag is set.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "test_util.h"

using namespace wyk::recap;
using namespace wyk::recap::test;
using namespace std::chrono;

namespace {
Block next_block(BlockReceiver& rx) {
    // A timeout fails the test but still returns a block, so callers check the size before they
    // index into it.
    Block b;
    EXPECT_EQ(rx.recv_for(seconds(2), b), BlockChannel::RecvStatus::Item);
    return b;
}
const char* kSysOk = R"({"channel":"system","state":"ok","detail":null,"recoverable":false})";
const char* kMicOk = R"({"channel":"mic","state":"ok","detail":null,"recoverable":false})";

// Waits for the n-th "failed" of a channel.
bool wait_failed(EventLog& log, const std::string& channel, size_t n) {
    // The predicate runs under the log's lock, so it counts through count_in on the list it is
    // given.
    return log.wait_for(seconds(10),
                        [&](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, channel, "failed") >= n; });
}

std::string health(const std::string& channel, const std::string& state, const std::string& detail,
                   bool recoverable = false) {
    // The result is compared as text, so the fields must keep the order the workers use: channel,
    // state, detail, recoverable.
    return Json{{"channel", channel}, {"state", state}, {"detail", detail}, {"recoverable", recoverable}}.dump();
}
}  // namespace

TEST(Loopback, FirstSetupErrorIsTheStartError) {
    FakeLoopback fl;
    // The first opening fails, so the start returns this text and no health event is logged.
    fl.s->open_results.push_back(std::string("mix format: no device"));
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "mix format: no device");
    EXPECT_TRUE(log.dumps(kCaptureHealthEvent).empty());
}

TEST(Loopback, StartTimesOut) {
    FakeLoopback fl;
    // Must stay longer than the start timeout in the fast timing, or the source would open in
    // time.
    fl.s->open_delay = milliseconds(1500);
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "wasapi init timed out");
    std::this_thread::sleep_for(milliseconds(700));  // the late thread ends without capturing
    EXPECT_EQ(log.dumps(kCaptureHealthEvent).size(), 0u);
}

TEST(Loopback, ConvertsPacketsToMonoBlocks) {
    struct Case {
        uint32_t rate;
        size_t frames, samples;
    };
    // Both cases are 10 ms of sound: 441 frames at 44100 Hz are resampled to 480 samples at 48000
    // Hz.
    for (auto c : {Case{48000, 480, 480}, Case{44100, 441, 480}}) {
        FakeLoopback fl;
        fl.s->fmt.sample_rate = c.rate;
        fl.set_packet_f32_stereo(c.frames, 0.5f, -0.25f);
        EventLog log;
        auto [tx, rx] = BlockChannel::make();
        auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
        ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
        auto b = next_block(rx);
        ASSERT_EQ(b.size(), c.samples);
        // The mean of both channels: (0.5 - 0.25) / 2 = 0.125.
        EXPECT_EQ(b[0], sample_to_i16(0.125f));
        EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system"), std::vector<std::string>{kSysOk});
    }
}

TEST(Loopback, HalfFrameWaitsForTheNextTurn) {
    FakeLoopback fl;
    fl.s->fmt = LoopbackFormat{1, 2, 48000, 16, SampleType::Integer};
    fl.s->packet = {0x10, 0x00, 0x20};  // 1.5 frames per turn
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
    ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
    auto b1 = next_block(rx);
    auto b2 = next_block(rx);
    // The first turn yields 0x0010 and keeps the byte 0x20. The second then sees 20 10 00 20, two
    // whole samples, 0x1020 and 0x2000.
    ASSERT_EQ(b1.size(), 1u);
    ASSERT_EQ(b2.size(), 2u);  // the half frame joined the next packet: 0x0020 | 0x10 << 8
    EXPECT_EQ(b2[0], sample_to_i16(float(0x1020) / 32767.0f));
}

TEST(Loopback, FourthFailureGivesUpAndRetryBringsItBack) {
    FakeLoopback fl;
    fl.set_packet_f32_stereo(480, 0.1f, 0.1f);
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
    ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
    auto& w = std::get<LoopbackWorker>(r);
    // Set after the start has succeeded, so the first event is ok and the failures come from
    // reading.
    fl.s->fail_reads = true;
    ASSERT_TRUE(log.wait_for(seconds(5), [](auto& ev) {
        for (auto& [e, p] : ev)
            if (p["state"] == "failed") return true;
        return false;
    }));
    auto ev = log.dumps(kCaptureHealthEvent, "system");
    std::vector<std::string> want{kSysOk};
    const char* rec =
        R"({"channel":"system","state":"reconnecting","detail":"wasapi read: device invalidated","recoverable":false})";
    // Three failures each end in a successful rebuild, while the fourth is followed by failed.
    // With the first ok that makes 1 + 6 + 2 = 9 events.
    for (int i = 0; i < 3; ++i) {
        want.push_back(rec);
        want.push_back(kSysOk);
    }
    want.push_back(rec);
    want.push_back(R"({"channel":"system","state":"failed","detail":"3 WASAPI failures in 60s","recoverable":true})");
    EXPECT_EQ(ev, want);
    // Given up: nothing more on its own; a retry rebuilds the source.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent).size(), want.size());
    // Reads must work again before the flag is set, or the rebuilt source would fail at once and
    // add events beyond the two expected.
    fl.s->fail_reads = false;
    w.retry_flag()->store(true);
    ASSERT_TRUE(log.wait_for(seconds(3), [&](auto& e) { return e.size() == want.size() + 2; }));
    ev = log.dumps(kCaptureHealthEvent, "system");
    EXPECT_EQ(ev[want.size()],
              R"({"channel":"system","state":"reconnecting","detail":"user-requested restart","recoverable":false})");
    EXPECT_EQ(ev[want.size() + 1], kSysOk);
}

TEST(Loopback, FailedRebuildAfterRetryGivesUpAgain) {
    FakeLoopback fl;
    fl.set_packet_f32_stereo(480, 0.1f, 0.1f);
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), fast_loopback_timing());
    ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
    auto& w = std::get<LoopbackWorker>(r);
    fl.s->fail_reads = true;
    ASSERT_TRUE(wait_failed(log, "system", 1));
    const size_t before = log.dumps(kCaptureHealthEvent).size();
    // The retry's rebuilds fail too: the source gives up again, with its own "failed" last.
    {
        std::lock_guard l(fl.s->m);
        // One error for each failed opening: after the first three the worker tries again, after
        // the fourth it gives up. The queue is then used up, so the last retry can open the
        // source.
        for (int i = 0; i < 4; ++i) fl.s->open_results.push_back(std::string("mix format: gone"));
    }
    fl.s->fail_reads = false;
    w.retry_flag()->store(true);
    ASSERT_TRUE(wait_failed(log, "system", 2));
    auto ev = log.dumps(kCaptureHealthEvent, "system");
    std::vector<std::string> tail(ev.begin() + long(before), ev.end());
    const auto gone = health("system", "reconnecting", "mix format: gone");
    EXPECT_EQ(tail,
              (std::vector<std::string>{health("system", "reconnecting", "user-requested restart"), gone, gone, gone,
                                        gone, health("system", "failed", "repeated WASAPI build failures", true)}));
    // And a retry once the device is back brings it up.
    w.retry_flag()->store(true);
    ASSERT_TRUE(log.wait_for(seconds(3), [&](auto& e) { return e.size() == ev.size() + 2; }));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system").back(), kSysOk);
}

// Failures further apart than the window start a new count: the fourth failure gives up only when
// the first three fell in the same 60 s.
TEST(Loopback, FailureWindowStartsAfreshAfter60s) {
    // The last millisecond inside the window and the first one outside it.
    for (int64_t advance : {59999, 60000}) {
        FakeLoopback fl;
        fl.set_packet_f32_stereo(480, 0.1f, 0.1f);
        // Opening 1 belongs to the start, and openings 2 and 3 follow the first two failures.
        fl.s->hold.hold_at = 4;  // the rebuild after the third failure
        ManualClock clock;
        auto t = fast_loopback_timing();
        t.window_clock = clock.clock();
        EventLog log;
        auto [tx, rx] = BlockChannel::make();
        auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), t);
        ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
        fl.s->fail_reads = true;
        // The capture thread is parked inside the opening here, so the clock moves exactly between
        // the third and the fourth failure.
        ASSERT_TRUE(fl.s->hold.wait_held(seconds(5)));
        clock.advance(milliseconds(advance));
        fl.s->hold.release();
        ASSERT_TRUE(wait_failed(log, "system", 1));
        // Inside the window the fourth failure gives up after 3 rebuilds. At 60000 ms the fourth
        // counts as the first of a new window, the fifth and sixth are rebuilt too, and the
        // seventh gives up after 6 rebuilds.
        const int rebuilds = advance >= 60000 ? 6 : 3;
        const auto rec = health("system", "reconnecting", "wasapi read: device invalidated");
        std::vector<std::string> want{kSysOk};
        for (int i = 0; i < rebuilds; ++i) {
            want.push_back(rec);
            want.push_back(kSysOk);
        }
        want.push_back(rec);
        want.push_back(health("system", "failed", "3 WASAPI failures in 60s", true));
        EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system"), want) << "clock moved " << advance << " ms";
    }
}

TEST(Loopback, StopDuringBackoffIsPrompt) {
    FakeLoopback fl;
    auto t = fast_loopback_timing();
    // Base and maximum are both 8 s, so a stop that slept through the back-off would miss the 500
    // ms limit by far.
    t.backoff_base = milliseconds(8000);
    t.backoff_max = milliseconds(8000);
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_loopback_capture(48000, std::move(tx), log.sink(), fl.opener(), t);
    ASSERT_TRUE(std::holds_alternative<LoopbackWorker>(r));
    fl.s->fail_reads = true;
    // The two events are ok and reconnecting, which means that the worker has entered its
    // back-off.
    ASSERT_TRUE(log.wait_for(seconds(2), [](auto& e) { return e.size() == 2; }));
    auto t0 = steady_clock::now();
    stop_loopback_capture(std::get<LoopbackWorker>(r));
    EXPECT_LT(steady_clock::now() - t0, milliseconds(500));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent).size(), 2u);
}

TEST(Mic, DeviceChoiceByTrimmedExactLabel) {
    struct Case {
        std::optional<std::string> label;
        std::string device;
    };
    // Space around a label is trimmed, the no-break space included, but case counts: headset does
    // not match Headset. A blank, absent or unmatched label falls back to the default device.
    for (auto c : {Case{std::string("  Headset\u00A0"), "dev-c"}, Case{std::string("headset"), "dev-default"},
                   Case{std::string("   "), "dev-default"}, Case{std::nullopt, "dev-default"}}) {
        auto host = std::make_shared<FakeMicHost>();
        auto [tx, rx] = BlockChannel::make();
        auto last = std::make_shared<std::atomic<uint64_t>>(0);
        auto s = build_mic_stream(*host, 48000, tx, last, c.label);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MicHost::Stream>>(s));
        ASSERT_EQ(host->built_on.size(), 1u);
        EXPECT_EQ(host->built_on[0], c.device) << (c.label ? *c.label : "(none)");
    }
}

TEST(Mic, StartErrors) {
    {
        auto host = std::make_shared<FakeMicHost>();
        host->config = {MicHost::Format::Other, "U16", 1, 48000};
        auto [tx, rx] = BlockChannel::make();
        auto r = start_mic_capture(48000, std::move(tx), {}, std::nullopt, host, fast_mic_timing());
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "unsupported sample format: U16");
    }
    {
        auto host = std::make_shared<FakeMicHost>();
        host->default_device.reset();
        auto [tx, rx] = BlockChannel::make();
        // The label matches no device, so the choice falls to the default, which was just removed.
        auto r = start_mic_capture(48000, std::move(tx), {}, std::string("nope"), host, fast_mic_timing());
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "no default input device");
    }
    {
        auto host = std::make_shared<FakeMicHost>();
        // One failing build is enough, because the start returns the error instead of trying
        // again.
        host->failing_builds = 1;
        auto [tx, rx] = BlockChannel::make();
        auto r = start_mic_capture(48000, std::move(tx), {}, std::nullopt, host, fast_mic_timing());
        EXPECT_EQ(std::get<std::string>(r), "mic stream: device busy");
    }
}

TEST(Mic, CallbackConversion) {
    {  // 16-bit mono at 16 kHz: each value three times, 16384 kept, -32768 to -32767
        auto host = std::make_shared<FakeMicHost>();
        host->config = {MicHost::Format::I16, "I16", 1, 16000};
        host->buffer = std::vector<float>(160, 16384.0f);
        // 160 frames at 16 kHz become 480 at 48 kHz, so buffer[0] fills b[0] to b[2] and buffer[1]
        // begins at b[3].
        host->buffer[0] = -32768.0f;
        auto [tx, rx] = BlockChannel::make();
        auto r = start_mic_capture(48000, std::move(tx), {}, std::nullopt, host, fast_mic_timing());
        ASSERT_TRUE(std::holds_alternative<MicWorker>(r));
        auto b = next_block(rx);
        ASSERT_EQ(b.size(), 480u);
        EXPECT_EQ(b[0], -32767);
        EXPECT_EQ(b[2], -32767);
        EXPECT_EQ(b[3], 16384);
    }
    {  // stereo float: the mean of both channels
        auto host = std::make_shared<FakeMicHost>();
        host->config = {MicHost::Format::F32, "F32", 2, 48000};
        host->buffer.clear();
        for (int i = 0; i < 100; ++i) {
            // Channels are interleaved: 200 values make 100 frames, and each frame averages to
            // 0.25.
            host->buffer.push_back(0.5f);
            host->buffer.push_back(0.0f);
        }
        auto [tx, rx] = BlockChannel::make();
        auto r = start_mic_capture(48000, std::move(tx), {}, std::nullopt, host, fast_mic_timing());
        auto b = next_block(rx);
        ASSERT_EQ(b.size(), 100u);
        EXPECT_EQ(b[0], sample_to_i16(0.25f));
    }
}

TEST(Mic, StallsRebuildGiveUpAndRetry) {
    auto host = std::make_shared<FakeMicHost>();
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_mic_capture(48000, std::move(tx), log.sink(), std::nullopt, host, fast_mic_timing());
    ASSERT_TRUE(std::holds_alternative<MicWorker>(r));
    auto& w = std::get<MicWorker>(r);
    host->feeding->store(false);  // no callbacks: every rebuilt stream stalls too
    ASSERT_TRUE(log.wait_for(seconds(10), [](auto& ev) {
        for (auto& [e, p] : ev)
            if (p["state"] == "failed") return true;
        return false;
    }));
    const char* ok = R"({"channel":"mic","state":"ok","detail":null,"recoverable":false})";
    const char* stall = R"({"channel":"mic","state":"reconnecting","detail":"callback stall","recoverable":false})";
    // Logged once the stream is rebuilt, before a callback has shown it to be alive, so in the
    // list below each one is followed by another stall.
    const char* recovered = R"({"channel":"mic","state":"ok","detail":"recovered","recoverable":false})";
    std::vector<std::string> want{ok};
    for (int i = 0; i < 3; ++i) {
        want.push_back(stall);
        want.push_back(recovered);
    }
    want.push_back(stall);
    want.push_back(R"({"channel":"mic","state":"failed","detail":"3 mic stalls in 60s","recoverable":true})");
    EXPECT_EQ(log.dumps(kCaptureHealthEvent, "mic"), want);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent).size(), want.size());  // nothing of its own after "failed"

    // Callbacks must flow before the retry, or the rebuilt stream would stall again and add events
    // beyond the two expected.
    host->feeding->store(true);
    w.retry_flag()->store(true);
    ASSERT_TRUE(log.wait_for(seconds(3), [&](auto& e) { return e.size() == want.size() + 2; }));
    auto ev = log.dumps(kCaptureHealthEvent, "mic");
    EXPECT_EQ(ev[want.size()], R"({"channel":"mic","state":"reconnecting","detail":"user retry","recoverable":false})");
    EXPECT_EQ(ev[want.size() + 1], recovered);
    // Healthy again: blocks flow, and the stop is prompt.
    Block b;
    // Drops the blocks already queued, which may date from before the stall, so that the next one
    // shows the rebuilt stream delivering.
    while (rx.try_recv(b) == BlockChannel::RecvStatus::Item) {
    }
    EXPECT_EQ(next_block(rx).size(), 480u);
    stop_mic_capture(w);
}

TEST(Mic, FailedRebuildAfterRetryGivesUpAgain) {
    auto host = std::make_shared<FakeMicHost>();
    EventLog log;
    auto [tx, rx] = BlockChannel::make();
    auto r = start_mic_capture(48000, std::move(tx), log.sink(), std::nullopt, host, fast_mic_timing());
    ASSERT_TRUE(std::holds_alternative<MicWorker>(r));
    auto& w = std::get<MicWorker>(r);
    // Set before the callbacks stop; otherwise the first stall could still be followed by a
    // successful rebuild and a recovered event.
    host->failing_builds = 1000;
    host->feeding->store(false);
    ASSERT_TRUE(wait_failed(log, "mic", 1));
    const auto busy = health("mic", "reconnecting", "mic stream: device busy");
    const auto failed = health("mic", "failed", "3 mic stalls in 60s", true);
    // The stall is failure 1 and the three failed builds are failures 2 to 4, so the worker gives
    // up after six events.
    EXPECT_EQ(
        log.dumps(kCaptureHealthEvent, "mic"),
        (std::vector<std::string>{kMicOk, health("mic", "reconnecting", "callback stall"), busy, busy, busy, failed}));
    // A retry whose rebuilds keep failing ends in "failed" again, not in a silent "reconnecting".
    w.retry_flag()->store(true);
    ASSERT_TRUE(wait_failed(log, "mic", 2));
    auto ev = log.dumps(kCaptureHealthEvent, "mic");
    // Six events from the first round and five from the retry: user retry, three failed builds,
    // failed.
    ASSERT_EQ(ev.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(ev.begin() + 6, ev.end()),
              (std::vector<std::string>{health("mic", "reconnecting", "user retry"), busy, busy, busy, failed}));
    // The device is back: the next retry recovers it.
    host->failing_builds = 0;
    // Builds and callbacks both work before the flag is set, and the two events of the recovery
    // raise the total from 11 to 13.
    host->feeding->store(true);
    w.retry_flag()->store(true);
    ASSERT_TRUE(log.wait_for(seconds(3), [](auto& e) { return e.size() == 13; }));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent, "mic").back(), health("mic", "ok", "recovered"));
    stop_mic_capture(w);
}

TEST(Mic, FailureWindowStartsAfreshAfter60s) {
    for (int64_t advance : {59999, 60000}) {
        auto host = std::make_shared<FakeMicHost>();
        // The stall and builds 2 and 3 are the first three failures, so the held build 4 becomes
        // the fourth.
        host->hold.hold_at = 4;  // the rebuild after the third failure (the first build is the start's)
        ManualClock clock;
        auto t = fast_mic_timing();
        t.window_clock = clock.clock();
        EventLog log;
        auto [tx, rx] = BlockChannel::make();
        auto r = start_mic_capture(48000, std::move(tx), log.sink(), std::nullopt, host, t);
        ASSERT_TRUE(std::holds_alternative<MicWorker>(r));
        host->failing_builds = 1000;
        host->feeding->store(false);
        ASSERT_TRUE(host->hold.wait_held(seconds(5)));
        // Build 4 is still held, so the clock moves before its failure is counted.
        clock.advance(milliseconds(advance));
        host->hold.release();
        ASSERT_TRUE(wait_failed(log, "mic", 1));
        // At 59999 ms builds 2 to 4 fail and the worker gives up. At 60000 ms the failure of build
        // 4 opens a new count, so builds 5 to 7 fail as well before it gives up, which makes 6.
        const int failed_builds = advance >= 60000 ? 6 : 3;
        std::vector<std::string> want{kMicOk, health("mic", "reconnecting", "callback stall")};
        for (int i = 0; i < failed_builds; ++i)
            want.push_back(health("mic", "reconnecting", "mic stream: device busy"));
        want.push_back(health("mic", "failed", "3 mic stalls in 60s", true));
        EXPECT_EQ(log.dumps(kCaptureHealthEvent, "mic"), want) << "clock moved " << advance << " ms";
    }
}
