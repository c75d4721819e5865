// Capture against a real (headless) PulseAudio server: scripts/pulse-test-server.sh.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <random>

#include "capture.h"
#include "loopback.h"
#include "mic.h"
#include "standin.h"
#include "test_util.h"

extern char** environ;

using namespace wyk::recap;
using namespace wyk::recap::test;
using namespace std::chrono;

namespace {

bool have_pulse() { return std::getenv("PULSE_SERVER") != nullptr; }
#define REQUIRE_PULSE()                                                                       \
    if (!have_pulse())                                                                        \
    GTEST_SKIP() << "PULSE_SERVER is not set: start scripts/pulse-test-server.sh and export " \
                    "what it prints"

// Plays mono 48 kHz samples into a sink through pacat.
struct Player {
    TempDir dir;
    pid_t pid = -1;
    Player(const std::string& sink, const std::vector<int16_t>& samples) {
        const auto file = (dir.path / "play.raw").string();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
        const std::string dev = "--device=" + sink;
        const char* argv[] = {"pacat",        "--playback", dev.c_str(),         "--format=s16le", "--rate=48000",
                              "--channels=1", "--raw",      "--latency-msec=20", file.c_str(),     nullptr};
        posix_spawnp(&pid, "pacat", nullptr, nullptr, const_cast<char**>(argv), environ);
    }
    ~Player() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
    }
};

// Speech-like far-end signal: band-limited noise under a syllable envelope that never reaches zero.
std::vector<int16_t> far_end(double seconds, float amplitude) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const size_t n = size_t(seconds * 48000);
    std::vector<int16_t> out(n);
    float lp = 0;
    for (size_t i = 0; i < n; ++i) {
        lp = 0.7f * lp + 0.3f * noise(rng);
        const float env = 0.6f + 0.4f * std::sin(2.0f * 3.14159f * 3.0f * float(i) / 48000.0f);
        out[i] = int16_t(std::clamp(lp * env * amplitude, -32767.0f, 32767.0f));
    }
    return out;
}

std::vector<int16_t> tone(double seconds, double hz, double amplitude) {
    std::vector<int16_t> out(size_t(seconds * 48000));
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000.0));
    return out;
}

std::vector<int16_t> raw_samples(const std::filesystem::path& p) {
    auto b = read_file(p);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

double rms_db(const std::vector<int16_t>& s, size_t from, size_t to) {
    double acc = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) acc += double(s[i]) * s[i];
    const double n = double(std::min(to, s.size()) - std::min(from, s.size()));
    return 10 * std::log10(std::max(acc / std::max(n, 1.0), 1e-9) / (32768.0 * 32768.0));
}

CaptureEnv env_for(const TempDir& app, const StandIn& backend, EventLog& log) {
    CaptureEnv e;
    e.app_data_dir = app.path;
    const uint16_t port = backend.port;
    const std::string token = backend.token;
    e.backend_port = [port] { return port; };
    e.backend_token = [token] { return token; };
    e.emit = log.sink();
    return e;
}

struct Recording {
    std::vector<int16_t> wav, mic, sys;
    bool aec = false;
    // The mixer's own count of the samples it dropped, from its "final" line.
    uint64_t mic_drops = 0, sys_drops = 0, drift_drops = 0;
    std::string final_line;
};

// Reads the drop counters from the mixer's "[recap mixer] final: ..." line on standard error.
bool parse_final_line(const std::string& err, Recording& r) {
    const std::string tag = "[recap mixer] final: ";
    const auto at = err.rfind(tag);
    if (at == std::string::npos) return false;
    r.final_line = err.substr(at, err.find('\n', at) - at);
    unsigned long long mt, st, md, sd, mdd, sdd;
    if (std::sscanf(r.final_line.c_str() + tag.size(),
                    "mic_total=%llu sys_total=%llu mic_drops=%llu sys_drops=%llu mic_drift_drops=%llu "
                    "sys_drift_drops=%llu",
                    &mt, &st, &md, &sd, &mdd, &sdd) != 6)
        return false;
    r.mic_drops = md;
    r.sys_drops = sd;
    r.drift_drops = mdd + sdd;
    return true;
}

// Waits until the speakers' monitor carries sound (a silent null sink's monitor gives only zero
// bytes). On a loaded machine pacat can take longer than any fixed delay to start playing, and the
// system stream's level gate keeps leading silence off the wire, so that stream would start later
// than the file's system samples.
void wait_until_speakers_sound() {
    auto lb = open_loopback_client();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LoopbackClient>>(lb)) << std::get<std::string>(lb);
    auto& c = *std::get<0>(lb);
    ASSERT_EQ(c.start_stream(), std::nullopt);
    std::deque<uint8_t> q;
    bool sound = false;
    for (auto deadline = steady_clock::now() + seconds(5); !sound && steady_clock::now() < deadline;) {
        c.wait_event(milliseconds(50));
        auto e = c.read_packet(q);
        ASSERT_EQ(e, std::nullopt);
        sound = std::any_of(q.begin(), q.end(), [](uint8_t b) { return b != 0; });
        q.clear();
    }
    c.stop_stream();
    ASSERT_TRUE(sound) << "the speakers never played";
}

Recording record(const StandIn& backend, const std::string& id, bool aec) {
    TempDir app;
    EventLog log;
    Player far("wyk_speakers", far_end(6.0, 6000));
    wait_until_speakers_sound();
    if (testing::Test::HasFatalFailure()) return {};
    // The microphone's one-second tone starts once the server plays: a just-started server takes more
    // than a second to start its first stream, and the tone would be over before the recording began.
    Player near("wyk_mic", tone(1.0, 1000, 6000));
    StartArgs a;
    a.meeting_id = id;
    a.aec_enabled = aec;
    testing::internal::CaptureStderr();
    auto started = start_meeting_capture(a, env_for(app, backend, log));
    if (!started.is_ok()) testing::internal::GetCapturedStderr();
    EXPECT_TRUE(started.is_ok()) << (started.is_ok() ? "" : started.error());
    if (!started.is_ok()) return {};
    std::this_thread::sleep_for(milliseconds(3500));
    auto stopped = stop_meeting_capture();
    const std::string err = testing::internal::GetCapturedStderr();
    std::cerr << err;
    Recording r;
    r.aec = aec;
    EXPECT_TRUE(parse_final_line(err, r)) << "no final line from the mixer";
    EXPECT_TRUE(stopped.is_ok()) << (stopped.is_ok() ? "" : stopped.error());
    EXPECT_EQ(log.count(kCaptureHealthEvent, "mic", "ok"), 1u);
    EXPECT_EQ(log.count(kCaptureHealthEvent, "system", "ok"), 1u);
    EXPECT_EQ(log.count(kCaptureHealthEvent, "system", "stalled"), 0u);
    EXPECT_EQ(log.count(kStreamHealthEvent, "mic", "ok"), 1u);
    EXPECT_EQ(log.count(kStreamHealthEvent, "system", "ok"), 1u);
    EXPECT_TRUE(backend.wait_stream_closed(id, "mic", seconds(5)));
    EXPECT_TRUE(backend.wait_stream_closed(id, "system", seconds(5)));
    r.wav = wav_samples(read_file(app.path / "recordings" / (id + ".wav")));
    r.mic = raw_samples(backend.stream_file(id, "mic"));
    r.sys = raw_samples(backend.stream_file(id, "system"));
    return r;
}

// The file holds the saturating sum of what both streams carried, then the microphone alone.
// Where one source runs more than the 200 ms a queue holds ahead of the other (the microphone
// starts before the system source is connected; on a loaded machine a source can deliver late),
// the mixer drops the oldest queued samples of the leading one and counts them. Without a canceller
// the streams already carried those samples, so the file skips exactly the counted drops; with one
// they are dropped before framing, and stream and file skip them alike.
void expect_file_is_the_mix(const Recording& r) {
    SCOPED_TRACE(r.final_line);
    ASSERT_EQ(r.drift_drops, 0u);  // the recording ends before the first drift check
    const uint64_t mic_budget = r.aec ? 0 : r.mic_drops, sys_budget = r.aec ? 0 : r.sys_drops;
    const auto& w = r.wav;
    const auto sum = [&](size_t j, size_t k) {
        return int16_t(std::clamp(int32_t(r.mic[j]) + r.sys[k], -32768, 32767));
    };
    // The next samples of the file are the mix of the streams from j and k on.
    const auto fits = [&](size_t i, size_t j, size_t k) {
        size_t n = 0;
        for (; n < 64 && i + n < w.size() && j + n < r.mic.size() && k + n < r.sys.size(); ++n)
            if (w[i + n] != sum(j + n, k + n)) return false;
        return n > 0;
    };
    size_t i = 0, j = 0, k = 0, pairs = 0;
    uint64_t mic_skipped = 0, sys_skipped = 0;
    while (i < w.size()) {
        if (j < r.mic.size() && k < r.sys.size() && w[i] == sum(j, k)) {
            ++i, ++j, ++k, ++pairs;
            continue;
        }
        bool skipped = false;
        for (uint64_t d = 1; !skipped && d <= mic_budget - mic_skipped; ++d)
            if (fits(i, j + d, k)) j += d, mic_skipped += d, skipped = true;
        for (uint64_t d = 1; !skipped && d <= sys_budget - sys_skipped; ++d)
            if (fits(i, j, k + d)) k += d, sys_skipped += d, skipped = true;
        if (!skipped) break;
    }
    // The rest: the microphone alone, written when the recording ended.
    const size_t tail = w.size() - i;
    ASSERT_EQ(r.mic.size() - j, tail) << "the file's mix ends at sample " << i << " of " << w.size() << " (mic stream "
                                      << r.mic.size() << " at " << j << ", system stream " << r.sys.size() << " at "
                                      << k << ")";
    EXPECT_TRUE(std::equal(w.begin() + long(i), w.end(), r.mic.begin() + long(j)));
    EXPECT_GT(pairs, 48000u * 3);
    EXPECT_EQ(mic_skipped, mic_budget);
    EXPECT_LE(sys_skipped, sys_budget);  // system samples dropped after the last pair are in no file
}

}  // namespace

TEST(PulseCapture, SourcesOpenAndTheMicLabelSelectsItsDevice) {
    REQUIRE_PULSE();
    auto lb = open_loopback_client();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LoopbackClient>>(lb)) << std::get<std::string>(lb);
    EXPECT_EQ(std::get<0>(lb)->format().sample_rate, 48000u);

    auto host = make_pulse_mic_host();
    auto devs = host->input_devices();
    ASSERT_TRUE(std::holds_alternative<std::vector<MicHost::Device>>(devs));
    bool found = false;
    for (auto& d : std::get<0>(devs)) found |= d.name == std::optional<std::string>("WYK-Test-Mic");
    EXPECT_TRUE(found);

    Player near("wyk_mic", tone(2.0, 1000, 8000));
    auto [tx, rx] = BlockChannel::make();
    auto last = std::make_shared<std::atomic<uint64_t>>(0);
    auto s = build_mic_stream(*host, 48000, tx, last, std::string("  WYK-Test-Mic "));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MicHost::Stream>>(s)) << std::get<std::string>(s);
    int16_t peak = 0;
    for (auto deadline = steady_clock::now() + seconds(2); steady_clock::now() < deadline && peak < 4000;) {
        Block b;
        if (rx.recv_for(milliseconds(100), b) == BlockChannel::RecvStatus::Item)
            for (auto v : b) peak = std::max<int16_t>(peak, int16_t(std::abs(v)));
    }
    EXPECT_GE(peak, 4000);
}

TEST(PulseCapture, RecordingIsTheMixAndTheCancellerRemovesTheEcho) {
    REQUIRE_PULSE();
    StandIn backend;
    ASSERT_TRUE(backend.start()) << backend.error;
    auto plain = record(backend, "pulse-plain", false);
    auto cancelled = record(backend, "pulse-aec", true);
    expect_file_is_the_mix(plain);
    expect_file_is_the_mix(cancelled);
    // The microphone's own tone is in its stream, and after it only the echo of the speakers remains.
    EXPECT_GT(rms_db(plain.mic, 0, 24000), -30.0);
    const size_t from = 48000 * 2, to = 48000 * 3;
    const double echo_plain = rms_db(plain.mic, from, to);
    const double echo_cancelled = rms_db(cancelled.mic, from, to);
    EXPECT_GT(echo_plain, -40.0);  // the loopback module's echo is there without the canceller
    EXPECT_LT(echo_cancelled, echo_plain - 10.0)
        << "plain " << echo_plain << " dB, cancelled " << echo_cancelled << " dB";
}

TEST(PulseCapture, NothingPlayingStallsAndRetryRebuildsTheSource) {
    REQUIRE_PULSE();
    StandIn backend;
    ASSERT_TRUE(backend.start()) << backend.error;
    TempDir app;
    EventLog log;
    StartArgs a;
    a.meeting_id = "pulse-idle";
    ASSERT_TRUE(start_meeting_capture(a, env_for(app, backend, log)).is_ok());
    // The speakers run but play digital silence: treated as nothing playing.
    EXPECT_TRUE(log.wait_for(seconds(3), [](auto& ev) {
        for (auto& [e, p] : ev)
            if (p["state"] == "stalled") return true;
        return false;
    }));
    {
        Player far("wyk_speakers", far_end(1.0, 6000));
        EXPECT_TRUE(log.wait_for(
            seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") >= 2; }));
    }
    ASSERT_TRUE(retry_recap_capture("system").is_ok());
    EXPECT_TRUE(log.wait_for(
        seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") >= 3; }));
    EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system").size() >= 4, true);
    // Silence again after the rebuild: stalled again.
    EXPECT_TRUE(log.wait_for(seconds(3), [](auto& ev) {
        bool restarted = false;
        for (auto& [e, p] : ev) {
            if (e != kCaptureHealthEvent || p["channel"] != "system") continue;
            if (p["detail"] == "user-requested restart") restarted = true;
            if (restarted && p["state"] == "stalled") return true;
        }
        return false;
    }));
    std::this_thread::sleep_for(milliseconds(1200));  // a stretch recorded with nothing playing
    auto stopped = stop_meeting_capture();
    ASSERT_TRUE(stopped.is_ok()) << stopped.error();
    auto b = read_file(app.path / "recordings" / "pulse-idle.wav");
    // The microphone went on alone while nothing played (system audio played for under a second).
    EXPECT_GT(b.size(), 44u + 96000u * 3 / 2);
    EXPECT_EQ(le32(b, 40), b.size() - 44);
}

TEST(PulseCapture, SuspendedSinkCountsAsStalled) {
    REQUIRE_PULSE();
    StandIn backend;
    ASSERT_TRUE(backend.start()) << backend.error;
    TempDir app;
    EventLog log;
    // The speakers play all along: only the suspension can stop the system audio.
    Player far("wyk_speakers", far_end(8.0, 6000));
    std::this_thread::sleep_for(milliseconds(300));
    StartArgs a;
    a.meeting_id = "pulse-suspend";
    ASSERT_TRUE(start_meeting_capture(a, env_for(app, backend, log)).is_ok());
    std::this_thread::sleep_for(milliseconds(1000));
    ASSERT_EQ(log.count(kCaptureHealthEvent, "system", "stalled"), 0u) << "system audio did not flow";
    std::system("pactl suspend-sink wyk_speakers 1");
    const bool stalled = log.wait_for(
        seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "stalled") == 1; });
    std::system("pactl suspend-sink wyk_speakers 0");
    EXPECT_TRUE(stalled);
    // Resumed: the next system block ends the stall.
    EXPECT_TRUE(log.wait_for(
        seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") == 2; }));
    auto stopped = stop_meeting_capture();
    ASSERT_TRUE(stopped.is_ok()) << stopped.error();
    EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system"),
              (std::vector<std::string>{
                  R"({"channel":"system","state":"ok","detail":null,"recoverable":false})",
                  R"({"channel":"system","state":"stalled","detail":"no audio for 500ms","recoverable":true})",
                  R"({"channel":"system","state":"ok","detail":null,"recoverable":false})"}));
}

// The speakers' audio keeps arriving on the sound server's thread while a system client is being
// destroyed: none of it may land in the parts of the client already torn down.
TEST(PulseCapture, SystemClientsEndWhileAudioArrives) {
    REQUIRE_PULSE();
    Player far("wyk_speakers", far_end(30.0, 6000));  // outlasts every round, however slow
    wait_until_speakers_sound();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 30; ++i) {
        auto lb = open_loopback_client();
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LoopbackClient>>(lb)) << std::get<std::string>(lb);
        auto& c = *std::get<0>(lb);
        ASSERT_EQ(c.start_stream(), std::nullopt);
        std::deque<uint8_t> q;
        for (auto deadline = steady_clock::now() + seconds(2); q.empty() && steady_clock::now() < deadline;) {
            c.wait_event(milliseconds(20));
            ASSERT_EQ(c.read_packet(q), std::nullopt);
        }
        ASSERT_FALSE(q.empty()) << "no audio arrived";
        // Audio piles up unread (a longer teardown), then the client ends while deliveries go on.
        std::this_thread::sleep_for(milliseconds(200 + i % 7 * 3));
    }
}
