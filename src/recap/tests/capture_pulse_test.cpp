// Capture against a real (headless) PulseAudio server: scripts/pulse-test-server.sh.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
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
#define REQUIRE_PULSE()                                                                     \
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
    const char* argv[] = {"pacat", "--playback", dev.c_str(), "--format=s16le", "--rate=48000",
                          "--channels=1", "--raw", "--latency-msec=20", file.c_str(), nullptr};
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
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / 48000.0));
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
};

Recording record(const StandIn& backend, const std::string& id, bool aec) {
  TempDir app;
  EventLog log;
  Player far("wyk_speakers", far_end(6.0, 6000));
  Player near("wyk_mic", tone(1.0, 1000, 6000));
  std::this_thread::sleep_for(milliseconds(300));
  StartArgs a;
  a.meeting_id = id;
  a.aec_enabled = aec;
  auto started = start_meeting_capture(a, env_for(app, backend, log));
  EXPECT_TRUE(started.is_ok()) << (started.is_ok() ? "" : started.error());
  if (!started.is_ok()) return {};
  std::this_thread::sleep_for(milliseconds(3500));
  auto stopped = stop_meeting_capture();
  EXPECT_TRUE(stopped.is_ok()) << (stopped.is_ok() ? "" : stopped.error());
  EXPECT_EQ(log.count(kCaptureHealthEvent, "mic", "ok"), 1u);
  EXPECT_EQ(log.count(kCaptureHealthEvent, "system", "ok"), 1u);
  EXPECT_EQ(log.count(kCaptureHealthEvent, "system", "stalled"), 0u);
  EXPECT_EQ(log.count(kStreamHealthEvent, "mic", "ok"), 1u);
  EXPECT_EQ(log.count(kStreamHealthEvent, "system", "ok"), 1u);
  Recording r;
  r.wav = wav_samples(read_file(app.path / "recordings" / (id + ".wav")));
  r.mic = raw_samples(backend.stream_file(id, "mic"));
  r.sys = raw_samples(backend.stream_file(id, "system"));
  return r;
}

// The file holds the saturating sum of what both streams carried, then the microphone alone.
void expect_file_is_the_mix(const Recording& r) {
  const size_t paired = std::min(r.mic.size(), r.sys.size());
  ASSERT_GT(paired, 48000u * 3);
  ASSERT_EQ(r.wav.size(), std::max(paired, r.mic.size()));
  size_t mismatches = 0;
  for (size_t i = 0; i < r.wav.size(); ++i) {
    int32_t want = i < paired ? std::clamp(int32_t(r.mic[i]) + r.sys[i], -32768, 32767) : r.mic[i];
    if (r.wav[i] != want) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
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
  EXPECT_LT(echo_cancelled, echo_plain - 10.0) << "plain " << echo_plain << " dB, cancelled " << echo_cancelled << " dB";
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
    for (auto& [e, p] : ev) if (p["state"] == "stalled") return true;
    return false;
  }));
  {
    Player far("wyk_speakers", far_end(1.0, 6000));
    EXPECT_TRUE(log.wait_for(seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") >= 2; }));
  }
  ASSERT_TRUE(retry_recap_capture("system").is_ok());
  EXPECT_TRUE(log.wait_for(seconds(3), [](auto& ev) { return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") >= 3; }));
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
  const bool stalled = log.wait_for(seconds(3), [](auto& ev) {
    return EventLog::count_in(ev, kCaptureHealthEvent, "system", "stalled") == 1;
  });
  std::system("pactl suspend-sink wyk_speakers 0");
  EXPECT_TRUE(stalled);
  // Resumed: the next system block ends the stall.
  EXPECT_TRUE(log.wait_for(seconds(3), [](auto& ev) {
    return EventLog::count_in(ev, kCaptureHealthEvent, "system", "ok") == 2;
  }));
  auto stopped = stop_meeting_capture();
  ASSERT_TRUE(stopped.is_ok()) << stopped.error();
  EXPECT_EQ(log.dumps(kCaptureHealthEvent, "system"),
            (std::vector<std::string>{
                R"({"channel":"system","state":"ok","detail":null,"recoverable":false})",
                R"({"channel":"system","state":"stalled","detail":"no audio for 500ms","recoverable":true})",
                R"({"channel":"system","state":"ok","detail":null,"recoverable":false})"}));
}
