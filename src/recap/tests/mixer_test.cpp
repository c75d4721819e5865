/*
 * Drives the mixer one cycle at a time on a fake clock and checks the WAV file, the two outgoing
 * streams, the counters and the health events. Blocks sent to mic_tx and sys_tx are taken in by
 * cycle(), mixed sample by sample into the file, and passed on to mic_out and sys_out. Because
 * time moves only in step(), stall and drift limits are reached after an exact number of steps.
 * The file is read after finish(), when the mixer has written what it still holds. A last test
 * compares the sample queue with a plain deque.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "mixer.h"
#include "test_util.h"

using namespace wyk::recap;
using namespace wyk::recap::test;
using namespace std::chrono;

namespace {

// A mixer driven cycle by cycle on a fake clock.
struct Harness {
    TempDir dir;
    EventLog log;
    Clock::time_point now = Clock::now();
    BlockSender mic_tx, sys_tx;
    BlockReceiver mic_out, sys_out;
    std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Mixer> mixer;
    WavWriter* writer = nullptr;  // the mixer's, until it ends

    // The mixer gets the receiving ends of the two inputs and the sending ends of the two streams;
    // the harness keeps the opposite ends. The clock closure captures this, so a Harness must stay
    // where it was built.
    explicit Harness(bool aec, uint64_t max_bytes = kWavMaxDataBytes) {
        auto [mt, mr] = BlockChannel::make();
        auto [st, sr] = BlockChannel::make();
        auto [mst, msr] = BlockChannel::make();
        auto [sst, ssr] = BlockChannel::make();
        mic_tx = std::move(mt);
        sys_tx = std::move(st);
        mic_out = std::move(msr);
        sys_out = std::move(ssr);
        MixerInputs in;
        in.mic_rx = std::move(mr);
        in.sys_rx = std::move(sr);
        in.mic_stream = std::move(mst);
        in.sys_stream = std::move(sst);
        in.emit = log.sink();
        auto w = WavWriter::create(dir.path, "m.wav");
        in.writer = std::move(std::get<0>(w));
        in.writer->set_max_data_bytes(max_bytes);
        // Taken before the writer moves into the mixer; written() depends on it and must not be
        // called once the mixer has let the writer go.
        writer = in.writer.get();
        in.paused = paused;
        in.aec_wanted = aec;
        in.now = [this] { return now; };
        mixer = std::make_unique<Mixer>(std::move(in));
    }
    // The clock moves before the cycle, so the n-th default step runs at n * 10 ms.
    void step(milliseconds advance = milliseconds(10)) {
        now += advance;
        mixer->cycle();
    }
    // Letting go of both senders tells the mixer that no more input will come, which allows the
    // loop to end. Time stands still meanwhile, so no new stall can build up. The result is empty
    // on success and an error text otherwise.
    std::optional<std::string> finish() {
        mic_tx.release();
        sys_tx.release();
        while (mixer->cycle()) {
        }
        return mixer->result();
    }
    std::vector<int16_t> file() { return wav_samples(read_file(dir.path / "m.wav")); }
    // Samples handed to the writer so far (some may still sit in its buffer).
    uint64_t written() const { return writer->data_bytes() / 2; }
    static std::vector<Block> drain(BlockReceiver& rx) {
        std::vector<Block> out;
        Block b;
        while (rx.try_recv(b) == BlockChannel::RecvStatus::Item) out.push_back(b);
        return out;
    }
};

Block constant(size_t n, int16_t v) { return Block(n, v); }

}  // namespace

TEST(Mixer, WithoutCancellerForwardsBlocksAndSaturates) {
    Harness h(false);
    EXPECT_FALSE(h.mixer->has_canceller());
    h.mic_tx.send(constant(5, 30000));
    h.sys_tx.send(constant(5, 10000));
    h.sys_tx.send(Block{});
    h.step();
    h.mic_tx.send(constant(5, -30000));
    h.sys_tx.send(constant(5, -10000));
    h.mic_tx.send(Block{});
    h.step();
    h.step();
    ASSERT_FALSE(h.finish());
    auto mic = Harness::drain(h.mic_out);
    auto sys = Harness::drain(h.sys_out);
    ASSERT_EQ(mic.size(), 3u);  // zero-length blocks are forwarded too
    EXPECT_TRUE(mic[2].empty());
    ASSERT_EQ(sys.size(), 3u);
    EXPECT_TRUE(sys[1].empty());
    // 30000 + 10000 exceeds the 16-bit range and is held at 32767; the negative sum is held at
    // -32768. The empty blocks add nothing to the file.
    std::vector<int16_t> want(5, 32767);
    want.insert(want.end(), 5, -32768);
    EXPECT_EQ(h.file(), want);
}

TEST(Mixer, OnlyMicrophoneStallsThenSystemResumes) {
    Harness h(false);
    // 49 steps reach 490 ms, one short of the 500 ms limit. The queue holds 9600 samples, 200 ms
    // at 48 kHz, so of 23520 samples sent 13920 are dropped.
    for (int i = 0; i < 49; ++i) {
        h.mic_tx.send(constant(480, 100));
        h.step();
    }
    EXPECT_FALSE(h.mixer->sys_stalled());
    EXPECT_EQ(h.mixer->mic_buf_len(), 9600u);  // capped: older samples dropped
    EXPECT_EQ(h.mixer->counters().mic_drops, 49u * 480 - 9600);
    h.mic_tx.send(constant(480, 100));
    h.step();  // 500 ms
    EXPECT_TRUE(h.mixer->sys_stalled());
    EXPECT_EQ(h.log.dumps(kCaptureHealthEvent),
              std::vector<std::string>{
                  R"({"channel":"system","state":"stalled","detail":"no audio for 500ms","recoverable":true})"});
    EXPECT_EQ(h.written(), 9600u);  // the queued microphone samples, alone
    h.mic_tx.send(constant(480, 100));
    h.step();
    EXPECT_EQ(h.log.dumps(kCaptureHealthEvent).size(), 1u);  // "stalled" only once
    h.sys_tx.send(constant(480, 7));
    h.mic_tx.send(constant(480, 100));
    h.step();
    EXPECT_FALSE(h.mixer->sys_stalled());
    auto ev = h.log.dumps(kCaptureHealthEvent);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1], R"({"channel":"system","state":"ok","detail":null,"recoverable":false})");
    ASSERT_FALSE(h.finish());
    auto f = h.file();
    // The queued 9600, one block written alone during the stall, and one mixed block. The last
    // sample is 100 + 7.
    ASSERT_EQ(f.size(), 9600u + 480 + 480);
    EXPECT_EQ(f.back(), 107);  // mixing resumed
}

// Lines are timed by their offset in their stream: the silence the system source does not deliver is
// streamed as zeros, so a system line after a quiet spell lands at its time on the recording.
TEST(Mixer, SystemStreamKeepsTheRecordingClockThroughSilence) {
    for (bool aec : {false, true}) {
        Harness h(aec);
        for (int i = 0; i < 100; ++i) {  // one second of microphone, nothing playing
            h.mic_tx.send(constant(480, 100));
            h.step();
        }
        h.sys_tx.send(constant(480, 7));
        h.mic_tx.send(constant(480, 100));
        h.step();
        ASSERT_FALSE(h.finish());
        uint64_t mic = 0, sys = 0, sys_before_sound = 0;
        for (const auto& b : Harness::drain(h.mic_out)) mic += b.size();
        for (const auto& b : Harness::drain(h.sys_out)) {
            // sys is increased after this check, so the stored value is the offset at which the
            // first sounding block starts: 100 blocks of silence, 48000 samples.
            if (!aec && !b.empty() && b.front() == 7 && sys_before_sound == 0) sys_before_sound = sys;
            sys += b.size();
        }
        if (!aec) {
            EXPECT_EQ(sys_before_sound, 100u * 480);
            EXPECT_EQ(sys, mic);
        } else {
            // the canceller pairs frames: the streams may differ by the one block that waits for its pair
            EXPECT_NEAR(double(sys), double(mic), 480.0);
        }
    }
}

TEST(Mixer, CancellerWorksInFramePairs) {
    Harness h(true);
    ASSERT_TRUE(h.mixer->has_canceller());
    // The microphone is 10 samples short of a frame, so nothing may leave, although two system
    // frames are waiting.
    h.mic_tx.send(constant(470, 0));
    h.sys_tx.send(constant(960, 0));
    h.step();
    EXPECT_TRUE(Harness::drain(h.mic_out).empty());
    h.mic_tx.send(constant(10, 0));
    h.step();
    auto mic = Harness::drain(h.mic_out);
    auto sys = Harness::drain(h.sys_out);
    ASSERT_EQ(mic.size(), 1u);
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(mic[0].size(), 480u);
    EXPECT_EQ(sys[0].size(), 480u);
    // One system frame was used for the pair and the other waits for its partner.
    EXPECT_EQ(h.mixer->sys_pending_len(), 480u);
}

TEST(Mixer, RemainderShorterThanAFrameDoesNotHoldTheMicrophoneBack) {
    Harness h(true);
    h.sys_tx.send(constant(100, 5));  // system audio stops after a partial frame
    h.step();
    // The 100 samples can never fill a frame of 480. 52 steps last 520 ms, which takes the system
    // source past the 500 ms limit.
    for (int i = 0; i < 52; ++i) {
        h.mic_tx.send(constant(480, 100));
        h.step();
    }
    EXPECT_TRUE(h.mixer->sys_stalled());
    auto mic = Harness::drain(h.mic_out);
    size_t streamed = 0;
    for (auto& b : mic) streamed += b.size();
    EXPECT_GE(streamed, 9600u);  // the waiting samples went out in one block, then live blocks
    EXPECT_FALSE(h.file().empty());
}

TEST(Mixer, LeftoversAtTheEnd) {
    {  // microphone samples without a partner are written alone
        Harness h(false);
        h.mic_tx.send(constant(300, 1));
        h.sys_tx.send(constant(200, 2));
        h.step();
        EXPECT_EQ(h.mixer->mic_buf_len(), 100u);
        ASSERT_FALSE(h.finish());
        auto f = h.file();
        ASSERT_EQ(f.size(), 300u);
        // The first 200 samples are 1 + 2; the last 100 are the microphone alone.
        EXPECT_EQ(f[0], 3);
        EXPECT_EQ(f[200], 1);
        auto b = read_file(h.dir.path / "m.wav");
        // The WAV header stores the data size at offset 40, here 300 * 2 bytes, and the RIFF size,
        // 36 more, at offset 4.
        EXPECT_EQ(le32(b, 40), 600u);
        EXPECT_EQ(le32(b, 4), 636u);
    }
    {  // system samples without a partner are lost
        Harness h(false);
        h.mic_tx.send(constant(100, 1));
        h.sys_tx.send(constant(150, 2));
        h.step();
        ASSERT_FALSE(h.finish());
        // The recording ends with the microphone: 100 mixed samples, and the 50 system samples
        // left over are not written.
        EXPECT_EQ(h.file(), std::vector<int16_t>(100, 3));
    }
}

TEST(Mixer, DriftRuleTrimsAFastMicrophone) {
    Harness h(false);
    // 5 s of system audio at the nominal rate, microphone 1 % fast: 484.8 samples per 10 ms.
    for (int i = 0; i < 499; ++i) {
        // Four blocks of 484 and one of 488 average 484.8.
        h.mic_tx.send(constant(i % 5 == 4 ? 488 : 484, 1));
        h.sys_tx.send(constant(480, 1));
        h.step();
    }
    const size_t queued = h.mixer->mic_buf_len();
    h.mic_tx.send(constant(484, 1));
    h.sys_tx.send(constant(480, 1));
    h.step();  // 5.0 s: first drift check
    const auto& c = h.mixer->counters();
    // The microphone has sent 242396 samples where 5 s should hold 240000. Half of the 2396 extra,
    // 1198, is dropped, though never more than the queue holds. Correcting only half avoids
    // swinging too far the other way.
    EXPECT_EQ(c.mic_drift_drops, std::min<uint64_t>((c.mic_total - 240000) / 2, queued + 484));
    EXPECT_GT(c.mic_drift_drops, 0u);
    EXPECT_EQ(c.sys_drift_drops, 0u);
}

TEST(Mixer, PauseEmptiesQueuesAndDropsEverything) {
    Harness h(false);
    h.mic_tx.send(constant(300, 1));
    h.sys_tx.send(constant(100, 1));
    h.step();
    h.paused->store(true);
    h.mic_tx.send(constant(480, 1));
    h.sys_tx.send(constant(480, 1));
    h.step();
    EXPECT_EQ(h.mixer->mic_buf_len(), 0u);
    // Blocks that arrive during the pause are not even counted, so the total stays at the 300 sent
    // before it.
    EXPECT_EQ(h.mixer->counters().mic_total, 300u);
    Harness::drain(h.mic_out);
    h.paused->store(false);
    h.mic_tx.send(constant(10, 4));
    h.sys_tx.send(constant(10, 4));
    h.step();
    ASSERT_FALSE(h.finish());
    auto f = h.file();
    ASSERT_EQ(f.size(), 110u);
    // 4 + 4 shows that the queue was cleared: the 200 microphone samples left from before the
    // pause would have been paired first and given 1 + 4 = 5.
    EXPECT_EQ(f.back(), 8);
}

TEST(Mixer, SizeLimitClosesTheFileButStreamsGoOn) {
    // Two blocks use 960 samples, and the third is cut after 40 to fill the limit exactly. All
    // five still reach the stream, and the error is only reported by result() at the end.
    Harness h(false, 2000);  // 1000 samples
    for (int i = 0; i < 5; ++i) {
        h.mic_tx.send(constant(480, 1));
        h.sys_tx.send(constant(480, 1));
        h.step();
    }
    auto r = h.finish();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "wav write: WAV size limit reached");
    EXPECT_EQ(Harness::drain(h.mic_out).size(), 5u);
    auto b = read_file(h.dir.path / "m.wav");
    EXPECT_EQ(b.size(), 44u + 2000u);
    EXPECT_EQ(le32(b, 40), 2000u);
}

// The ring buffer against a plain model: wrapping pushes and pops, overflow drops the oldest.
TEST(SampleQueue, MatchesAPlainQueue) {
    SampleQueue q(1000);
    std::deque<int16_t> model;
    std::mt19937 rng(5);
    int16_t next = 0;
    for (int round = 0; round < 2000; ++round) {
        // Up to 1299 samples, more than the capacity, so a single push can also overrun itself:
        // 1299 into an empty queue drops its own first 299.
        const size_t n = rng() % 1300;
        if (rng() % 2) {
            std::vector<int16_t> in(n);
            // The counter wraps past the 16-bit range, but a value repeats only after 65536
            // samples, so the 1000 held at one time are distinct and a shifted position is
            // noticed.
            for (auto& v : in) v = next++;
            uint64_t want_drops = 0;
            for (auto v : in) {
                if (model.size() == 1000) {
                    model.pop_front();
                    ++want_drops;
                }
                model.push_back(v);
            }
            ASSERT_EQ(q.push(in), want_drops);
        } else {
            // No more is asked for than the queue holds, and the amount may be zero.
            const size_t k = std::min(n, model.size());
            std::vector<int16_t> out(k);
            q.pop_into(k, out.data());
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
            model.erase(model.begin(), model.begin() + long(k));
        }
        ASSERT_EQ(q.size(), model.size());
        if (!model.empty()) {
            ASSERT_EQ(q.front(), model.front());
        }
    }
}
