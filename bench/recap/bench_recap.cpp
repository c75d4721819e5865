// Capture pipeline figures.
//  - MixerCycle: one mixer cycle per 10 ms frame pair (echo canceller on/off), with the WAV write:
//    median, p99 and the share of one core in real time (core_pct) and in the thread's CPU time
//    (cpu_core_pct).
//  - EchoReduction: ERLE on far-end speech (espeak-ng) echoed with a delay and attenuation,
//    then double talk and near-end speech alone: how much of the near end survives.
//  - EndToEndLatency: from a block entering the mixer to its bytes arriving at the stand-in.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "echo_canceller.h"
#include "mixer.h"
#include "streamer.h"

using namespace wyk::recap;
using namespace std::chrono;

namespace {

// Without WYK_RECAP_FIXTURE the path is relative, so it is looked up from the directory the
// benchmark is started in.
std::filesystem::path fixture_dir() {
    const char* d = std::getenv("WYK_RECAP_FIXTURE");
    return d ? d : "build/bench-recap-fixture";
}

// Returns an empty vector when the file cannot be opened; fixture() takes that as missing. The
// buffer is sized in frames but read in single samples, so the input has to be mono. The sample
// rate is not checked, and the code below counts in 48 kHz samples.
std::vector<int16_t> read_wav(const std::filesystem::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int16_t> s(size_t(info.frames));
    sf_read_short(f, s.data(), sf_count_t(s.size()));
    sf_close(f);
    return s;
}

struct Fixture {
    // All three have the same length and are padded with silence, so one index means the same
    // moment in each.
    std::vector<int16_t> far, near, mic;  // mic = echo of far + near speech (placed in time)
    size_t near_start = 0, far_end = 0;
    bool ok = false;
};

// Echo path: 40 ms delay, -10 dB, two weaker reflections; near talker from 10 s; -70 dBFS noise.
const Fixture& fixture() {
    // Built on the first call and then shared by the benchmarks, so its cost falls outside their
    // timed loops.
    static Fixture fx = [] {
        Fixture f;
        auto far = read_wav(fixture_dir() / "far.wav");
        auto near = read_wav(fixture_dir() / "near.wav");
        if (far.empty() || near.empty()) return f;
        f.near_start = 48000 * 10;
        f.far_end = far.size();
        // The extra half second (24000 samples) leaves room for the longest echo path, 1920 + 1200
        // = 3120 samples, to die out after the last speech.
        const size_t total = std::max(far.size(), f.near_start + near.size()) + 48000 / 2;
        f.far.assign(total, 0);
        std::copy(far.begin(), far.end(), f.far.begin());
        f.near.assign(total, 0);
        std::copy(near.begin(), near.end(), f.near.begin() + long(f.near_start));
        f.mic.assign(total, 0);
        // The fixed seed gives the same noise on each run, which keeps figures comparable.
        std::mt19937 rng(3);
        // -70 dB is a factor of 10^-3.5, so the deviation is about 10.4 sample steps.
        std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, -70.0 / 20.0));
        const size_t d = 1920;
        for (size_t i = 0; i < total; ++i) {
            double e = 0;
            // 0.316 is -10 dB at 40 ms; the reflections follow at 50 ms (-20 dB) and 65 ms (-26
            // dB, inverted). The guards matter because the indices are unsigned and would wrap at
            // the start.
            if (i >= d) e += 0.316 * f.far[i - d];
            if (i >= d + 480) e += 0.1 * f.far[i - d - 480];
            if (i >= d + 1200) e -= 0.05 * f.far[i - d - 1200];
            const double v = e + f.near[i] + noise(rng);
            // Echo and near speech can add up past 16 bits; clamping saturates as a converter
            // would, where a bare cast would wrap to the other sign.
            f.mic[i] = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
        }
        f.ok = true;
        return f;
    }();
    return fx;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// CPU time of the calling thread alone, so work handed to other threads would not show up in it.
double thread_cpu_us() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

// Calls the mixer's cycle() directly on this thread instead of starting the mixer thread, so each
// call can be timed by itself and the thread CPU clock covers it.
void BM_MixerCycle(benchmark::State& state) {
    const bool aec = state.range(0) != 0;
    const auto& fx = fixture();
    if (!fx.ok) return state.SkipWithError("fixture missing: run bench/recap/make_fixture.sh");
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/wyk-recap-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::vector<double> us, cpu_us;
    for (auto _ : state) {
        auto [mic_tx, mic_rx] = BlockChannel::make();
        auto [sys_tx, sys_rx] = BlockChannel::make();
        auto [ms_tx, ms_rx] = BlockChannel::make();
        auto [ss_tx, ss_rx] = BlockChannel::make();
        MixerInputs in;
        in.mic_rx = std::move(mic_rx);
        in.sys_rx = std::move(sys_rx);
        in.mic_stream = std::move(ms_tx);
        in.sys_stream = std::move(ss_tx);
        in.writer = std::move(std::get<0>(WavWriter::create(dir, "bench.wav")));
        in.paused = std::make_shared<std::atomic<bool>>(false);
        in.aec_wanted = aec;
        Mixer mixer(std::move(in));
        // 480 samples are 10 ms at 48 kHz; a shorter remainder at the end is dropped.
        const size_t frames = fx.mic.size() / 480;
        us.reserve(frames);
        Block drop;
        for (size_t f = 0; f < frames; ++f) {
            Block m(fx.mic.begin() + long(f * 480), fx.mic.begin() + long(f * 480 + 480));
            Block s(fx.far.begin() + long(f * 480), fx.far.begin() + long(f * 480 + 480));
            // Both blocks are queued before the clocks are read, so building and sending them is
            // not part of the figure.
            mic_tx.send(std::move(m));
            sys_tx.send(std::move(s));
            const auto t0 = steady_clock::now();
            const double c0 = thread_cpu_us();
            mixer.cycle();
            cpu_us.push_back(thread_cpu_us() - c0);
            us.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
            // No streamer reads these channels here. They are emptied after each cycle, outside
            // the timed part, so blocks do not pile up over the run.
            while (ms_rx.try_recv(drop) == BlockChannel::RecvStatus::Item) {
            }
            while (ss_rx.try_recv(drop) == BlockChannel::RecvStatus::Item) {
            }
        }
    }
    std::filesystem::remove_all(dir);
    const double med = pct(us, 0.5);
    state.counters["frames"] = double(us.size());
    state.counters["median_us"] = med;
    state.counters["p99_us"] = pct(us, 0.99);
    // A cycle has 10 ms, or 10000 µs, of real time to keep up with; a median of 250 µs would be
    // 2.5 % of a core.
    state.counters["core_pct"] = med / 10000.0 * 100.0;
    // The same on the thread's own CPU clock: time the thread was not running does not count.
    state.counters["cpu_core_pct"] = pct(cpu_us, 0.5) / 10000.0 * 100.0;
}
// Arg 1 runs with the echo canceller, 0 without. One iteration is enough, since it already yields
// one sample per frame of the fixture.
BENCHMARK(BM_MixerCycle)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sum of squares over [a, b), cut at the end of the signal; an empty range gives 0. Callers raise
// divisors to at least 1 so that silence cannot divide by zero.
double energy(const std::vector<int16_t>& s, size_t a, size_t b) {
    double acc = 0;
    for (size_t i = a; i < b && i < s.size(); ++i) acc += double(s[i]) * s[i];
    return acc;
}
// Correlation of out (lagging by up to 20 ms: the band-split filters delay the output) with ref.
double corr(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t a, size_t b,
            size_t* best_lag = nullptr) {
    // A normalised correlation is not below -1, so even silence, which scores 0, replaces this
    // start value and sets the lag.
    double best = -1;
    // Steps of 4 samples keep the search to 241 lags, at the price of a lag known only to 4
    // samples.
    for (size_t lag = 0; lag <= 960; lag += 4) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = a; i < b && i + lag < out.size(); ++i) {
            xy += double(out[i + lag]) * ref[i];
            xx += double(out[i + lag]) * out[i + lag];
            yy += double(ref[i]) * ref[i];
        }
        // Dividing by both energies takes the level out: a quieter but otherwise equal copy still
        // scores 1. The floor of 1 avoids 0/0 on silence.
        const double c = xy / std::sqrt(std::max(xx * yy, 1.0));
        if (c > best) {
            best = c;
            if (best_lag) *best_lag = lag;
        }
    }
    return best;
}

void BM_EchoReduction(benchmark::State& state) {
    const auto& fx = fixture();
    if (!fx.ok) return state.SkipWithError("fixture missing: run bench/recap/make_fixture.sh");
    std::vector<int16_t> out(fx.mic.size());
    for (auto _ : state) {
        // A new canceller in each iteration starts without anything learnt, so the convergence
        // time is part of the run.
        auto r = new_echo_canceller();
        auto& ec = std::get<EchoCanceller>(r);
        for (size_t f = 0; f + 480 <= fx.mic.size(); f += 480) {
            // The canceller works in place, so it gets a copy of the frame and the shared fixture
            // stays untouched for the comparisons below.
            std::vector<int16_t> cap(fx.mic.begin() + long(f), fx.mic.begin() + long(f + 480));
            echo_cancel_frame(ec, std::span<const int16_t>(fx.far.data() + f, 480), cap);
            std::copy(cap.begin(), cap.end(), out.begin() + long(f));
        }
    }
    // Far end alone, after 2 s to converge: echo in / echo out.
    const size_t a = 48000 * 2, b = fx.near_start;
    // A ratio of energies, hence 10 and not 20 times the logarithm: an echo cut to a thousandth of
    // its energy reads 30 dB.
    state.counters["erle_db"] = 10 * std::log10(energy(fx.mic, a, b) / std::max(energy(out, a, b), 1.0));
    // Double talk: the near talker's level and likeness in the output.
    const size_t dt_a = fx.near_start, dt_b = std::min(fx.far_end, fx.mic.size());
    // 0 dB means the output is as loud as the near speech alone; echo left in the output also
    // counts towards it.
    state.counters["dt_near_level_db"] =
        10 * std::log10(energy(out, dt_a, dt_b) / std::max(energy(fx.near, dt_a, dt_b), 1.0));
    state.counters["dt_near_corr"] = corr(out, fx.near, dt_a, dt_b);
    // The same likeness for the untreated microphone, as the baseline for dt_near_corr.
    state.counters["dt_in_corr"] = corr(fx.mic, fx.near, dt_a, dt_b);
    // Near end alone.
    const size_t n_a = fx.far_end + 48000 / 4, n_b = fx.mic.size();
    state.counters["near_only_level_db"] =
        10 * std::log10(energy(out, n_a, n_b) / std::max(energy(fx.near, n_a, n_b), 1.0));
    size_t lag = 0;
    state.counters["near_only_corr"] = corr(out, fx.near, n_a, n_b, &lag);
    state.counters["output_lag_samples"] = double(lag);
}
BENCHMARK(BM_EchoReduction)->Iterations(1)->Unit(benchmark::kMillisecond);

// The stand-in backend on a free port.
struct StandIn {
    // Stays at -1 until the fork, and also if the fork fails; the destructor signals only a
    // positive pid, as kill with -1 would address every process it may signal.
    pid_t pid = -1;
    uint16_t port = 0;
    std::filesystem::path data;
    // Passed to the child in its environment and to the streams in their URLs, so both sides use
    // the same value.
    std::string token = std::string(64, 'b');
    bool start() {
        const std::filesystem::path bin = WYK_STANDIN_PATH;
        if (!std::filesystem::exists(bin)) return false;
        char tmpl[] = "/tmp/wyk-recap-standin-XXXXXX";
        data = ::mkdtemp(tmpl);
        // Taken from the process id to keep parallel runs apart: pid 45000 gives 20000 + 5000 =
        // 25000. The range is 20000 to 39999.
        port = uint16_t(20000 + (::getpid() % 20000));
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
            ::setenv("BACKEND_PORT", std::to_string(port).c_str(), 1);
            ::setenv("WYK_BACKEND_TOKEN", token.c_str(), 1);
            ::setenv("WYK_DATA_PATH", data.c_str(), 1);
            std::freopen("/dev/null", "a", stderr);
            std::freopen("/dev/null", "a", stdout);
            ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(milliseconds(500));
        return true;
    }
    // The child is stopped and reaped before its data folder is removed, so it cannot write there
    // during the removal. The error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~StandIn() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
        std::error_code ec;
        if (!data.empty()) std::filesystem::remove_all(data, ec);
    }
};

void BM_EndToEndLatency(benchmark::State& state) {
    const bool aec = state.range(0) != 0;
    const auto& fx = fixture();
    if (!fx.ok) return state.SkipWithError("fixture missing: run bench/recap/make_fixture.sh");
    StandIn backend;
    if (!backend.start()) return state.SkipWithError("stand-in backend not built");
    char tmpl[] = "/tmp/wyk-recap-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const size_t blocks = 1000;  // 10 s
    // The main thread fills pushed and the watcher fills arrived; both are read after the watcher
    // is joined. An entry of arrived left at its default marks a block that was not seen.
    std::vector<steady_clock::time_point> pushed(blocks), arrived(blocks);
    for (auto _ : state) {
        auto [mic_tx, mic_rx] = BlockChannel::make();
        auto [sys_tx, sys_rx] = BlockChannel::make();
        auto [ms_tx, ms_rx] = BlockChannel::make();
        auto [ss_tx, ss_rx] = BlockChannel::make();
        const std::string id = aec ? "bench-aec" : "bench-plain";
        std::thread mic_streamer([rx = std::move(ms_rx), url = recap_stream_url(backend.port, "mic", id, std::nullopt,
                                                                                backend.token)]() mutable {
            run_recap_stream("mic", url, std::move(rx), {});
        });
        std::thread sys_streamer(
            [rx = std::move(ss_rx),
             url = recap_stream_url(backend.port, "system", id, std::nullopt, backend.token)]() mutable {
                run_recap_stream("system", url, std::move(rx), {});
            });
        MixerInputs in;
        in.mic_rx = std::move(mic_rx);
        in.sys_rx = std::move(sys_rx);
        in.mic_stream = std::move(ms_tx);
        in.sys_stream = std::move(ss_tx);
        in.writer = std::move(std::get<0>(WavWriter::create(dir, "lat.wav")));
        in.paused = std::make_shared<std::atomic<bool>>(false);
        in.aec_wanted = aec;
        std::thread mixer([in = std::move(in)]() mutable { capture_mixer_thread(std::move(in)); });
        std::this_thread::sleep_for(milliseconds(300));  // streams connected

        const auto file = backend.data / "recap-streams" / id / "mic.raw";
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            size_t next = 0;
            struct stat st;
            while (!done && next < blocks) {
                if (::stat(file.c_str(), &st) == 0) {
                    // A block is 480 samples of 2 bytes, and counts once all 960 bytes are in the
                    // file: a size of 2000 means two blocks.
                    const size_t have = size_t(st.st_size) / 960;
                    const auto now = steady_clock::now();
                    while (next < have && next < blocks) arrived[next++] = now;
                }
                // The polling interval is the resolution of the measurement; a block can be seen
                // this much late, or more if the thread wakes late.
                std::this_thread::sleep_for(microseconds(100));
            }
        });
        auto t = steady_clock::now();
        for (size_t k = 0; k < blocks; ++k) {
            // Wraps around in a short fixture; the modulus keeps off + 480 within the signal.
            const size_t off = (k * 480) % (fx.mic.size() - 480);
            Block m(fx.mic.begin() + long(off), fx.mic.begin() + long(off + 480));
            Block s(fx.far.begin() + long(off), fx.far.begin() + long(off + 480));
            // The system block first: the frame pair forms when the microphone block arrives.
            sys_tx.send(std::move(s));
            pushed[k] = steady_clock::now();
            mic_tx.send(std::move(m));
            // Sleeping until an absolute time keeps the 10 ms pace: a late round shortens the next
            // sleep instead of shifting all later blocks.
            t += milliseconds(10);
            std::this_thread::sleep_until(t);
        }
        // Gives the last blocks time to reach the file before the watcher is told to stop.
        std::this_thread::sleep_for(milliseconds(500));
        done = true;
        watcher.join();
        // The joins follow the data: the mixer thread owns the sending ends of both stream
        // channels, so it has to finish before the streamers.
        mic_tx.release();
        sys_tx.release();
        mixer.join();
        mic_streamer.join();
        sys_streamer.join();
    }
    std::filesystem::remove_all(dir);
    std::vector<double> ms;
    // Blocks without an arrival are left out of the figures, so a "blocks" counter below 1000
    // shows that some were missed.
    for (size_t k = 0; k < blocks; ++k)
        if (arrived[k] != steady_clock::time_point{})
            ms.push_back(duration<double, std::milli>(arrived[k] - pushed[k]).count());
    state.counters["blocks"] = double(ms.size());
    state.counters["median_ms"] = pct(ms, 0.5);
    state.counters["p99_ms"] = pct(ms, 0.99);
    state.counters["max_ms"] = pct(ms, 1.0);
}
// This thread mostly sleeps between blocks, so wall time is reported rather than its CPU time.
BENCHMARK(BM_EndToEndLatency)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
