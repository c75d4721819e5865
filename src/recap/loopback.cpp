/*
 * Records what the default output device plays and sends it on as mono 16-bit blocks. PulseAudio
 * callbacks append raw bytes to a pending buffer; the capture thread takes them from there, keeps
 * whole frames, downmixes and resamples them and sends them into the channel.
 * start_loopback_capture waits for the thread's first report, so a failure to open goes to the
 * caller, while later failures are handled in the thread by rebuilding the client after a delay.
 * LoopbackShared carries the stop and retry flags, the latency and the thread handle between the
 * two sides.
 */
#include "loopback.h"
#include "backoff.h"
#include "start_report.h"

#include <algorithm>
#include <condition_variable>

#include "pulse.h"

namespace wyk::recap {

namespace {

using namespace std::chrono;

// The capture reads the PulseAudio monitor of the default sink. Its diagnostics keep the system channel's
// "[recap wasapi] " prefix (one of the native side's fixed log prefixes, which log readers filter by), and its
// health details and start errors keep their "wasapi" texts, which the page shows and tests assert.

// Digital silence longer than this is treated as "nothing is playing": no packets are delivered.
constexpr milliseconds kSilenceCutoff{250};

// Bridges two threads: the connection's callbacks write pending and error, the capture thread
// reads them, and m guards both.
class PulseLoopbackClient final : public LoopbackClient {
public:
    std::unique_ptr<PulseClient> client;
    LoopbackFormat fmt;
    std::mutex m;
    std::condition_variable cv;
    std::deque<uint8_t> pending;
    std::optional<std::string> error;
    // Length of the current run of zero bytes, counted across blocks and compared with
    // cutoff_bytes.
    size_t zero_run_bytes = 0;
    size_t cutoff_bytes = 0;

    // The connection goes first: its thread delivers into the members below until it has stopped.
    ~PulseLoopbackClient() override { client.reset(); }

    LoopbackFormat format() const override { return fmt; }
    std::optional<std::string> start_stream() override { return client->start(); }
    // Nothing to do here, because the capture loop destroys the client right after this call and
    // that closes the connection.
    void stop_stream() override {}
    // An error wins over bytes still pending. Success with nothing added to q means that no data
    // has arrived yet.
    std::optional<std::string> read_packet(std::deque<uint8_t>& q) override {
        std::lock_guard l(m);
        if (error) return error;
        q.insert(q.end(), pending.begin(), pending.end());
        pending.clear();
        return std::nullopt;
    }
    void wait_event(milliseconds timeout) override {
        std::unique_lock l(m);
        // The condition is checked under the lock, so data that came in after the last read ends
        // the wait at once.
        cv.wait_for(l, timeout, [&] { return !pending.empty() || error.has_value(); });
    }
    int64_t latency_us() const override { return client->latency_us(); }

    void on_data(const uint8_t* d, size_t n) {
        // Zero bytes mean silence in each format the open function can choose, so the samples need
        // no decoding.
        const bool silent = std::all_of(d, d + n, [](uint8_t b) { return b == 0; });
        {
            std::lock_guard l(m);
            if (silent) {
                zero_run_bytes += n;
                // At 48 kHz stereo float the cutoff is 384 * 250 = 96000 bytes: with blocks of
                // 3840 bytes, 25 silent ones pass and the 26th is dropped. The first block with
                // sound resets the run.
                if (zero_run_bytes > cutoff_bytes) return;
            } else {
                zero_run_bytes = 0;
            }
            pending.insert(pending.end(), d, d + n);
        }
        cv.notify_all();
    }
    void on_error(const std::string& e) {
        {
            std::lock_guard l(m);
            // The first error is kept and is not cleared, so a client that failed stays failed and
            // has to be replaced.
            if (!error) error = e;
        }
        cv.notify_all();
    }
};

}  // namespace

// Finds the default sink, then its monitor, then records from that monitor. Each error text starts
// with the step that failed. The sink is looked up on each open, so a rebuild follows a changed
// default device.
Expected<std::unique_ptr<LoopbackClient>> open_loopback_client() {
    auto c = PulseClient::connect("WYK meeting capture (system)");
    if (auto* e = std::get_if<std::string>(&c)) return "default render device: " + *e;
    auto client = std::move(std::get<0>(c));
    auto si = client->server_info();
    if (auto* e = std::get_if<std::string>(&si)) return "default render device: " + *e;
    const std::string sink = std::get<0>(si).default_sink;
    if (sink.empty()) return std::string("default render device: no default output device");
    auto mon = client->sink_monitor(sink);
    if (auto* e = std::get_if<std::string>(&mon)) return "mix format: " + *e;
    pa_sample_spec spec = std::get<0>(mon).spec;
    if (spec.channels == 0 || spec.rate == 0) return std::string("mix format: invalid sample format");

    auto out = std::make_unique<PulseLoopbackClient>();
    auto& f = out->fmt;
    switch (spec.format) {
        case PA_SAMPLE_S16LE:
            f.bits_per_sample = 16;
            f.sample_type = SampleType::Integer;
            break;
        case PA_SAMPLE_S24LE:
            f.bits_per_sample = 24;
            f.sample_type = SampleType::Integer;
            break;
        case PA_SAMPLE_S32LE:
            f.bits_per_sample = 32;
            f.sample_type = SampleType::Integer;
            break;
        default:
            // The server converts anything else to float.
            spec.format = PA_SAMPLE_FLOAT32LE;
            f.bits_per_sample = 32;
            f.sample_type = SampleType::Float;
    }
    f.channels = spec.channels;
    f.sample_rate = spec.rate;
    f.block_align = uint16_t(spec.channels * (f.bits_per_sample / 8));
    // Integer division rounds down: 44100 Hz with 8-byte frames gives 352 bytes per ms.
    const size_t bytes_per_ms = size_t(f.block_align) * spec.rate / 1000;
    out->cutoff_bytes = bytes_per_ms * size_t(kSilenceCutoff.count());

    // The client owns the connection before the callbacks that point at it are set, so a failed
    // open tears the connection down before the client.
    out->client = std::move(client);
    // This pointer stays valid for the callbacks, since returning the unique_ptr moves only the
    // pointer and not the object.
    auto* raw = out.get();
    auto err = raw->client->open_record(
        "system audio", std::get<0>(mon).name, spec, bytes_per_ms * 10,
        [raw](const uint8_t* d, size_t n) { raw->on_data(d, n); }, [raw](const std::string& e) { raw->on_error(e); });
    if (err) return "initialize_client (loopback): " + *err;
    return std::unique_ptr<LoopbackClient>(std::move(out));
}

namespace {

// Each turn of the outer loop opens and starts a client, and the inner loop then reads it until a
// stop, a retry request or an error. Before the first success an error is reported to the starter
// and ends the thread; afterwards it leads to a delay and another turn.
void loopback_capture_thread(std::shared_ptr<LoopbackShared> s, std::shared_ptr<StartReport> report, EventSink emit,
                             BlockSender tx, uint32_t target_rate, LoopbackOpener opener, LoopbackTiming t) {
    auto window_start = window_now(t.window_clock);
    uint32_t failure_count = 0;
    uint32_t step = 0;
    bool started = false;
    bool gave_up = false;

    // True means give up. Within one window the first three failures are counted and the fourth
    // returns true; a failure after the window has passed opens a new one with a count of 1. A
    // successful rebuild does not clear the count, so a source that keeps opening and then
    // breaking is given up too.
    auto count_failure = [&]() -> bool {
        const auto now = window_now(t.window_clock);
        if (now - window_start >= t.failure_window) {
            window_start = now;
            failure_count = 1;
            return false;
        }
        if (failure_count >= 3) return true;
        ++failure_count;
        return false;
    };
    // Callers end the thread when this returns false.
    auto wait = [&](uint32_t st) {
        return backoff_wait(backoff_delay(st, t.backoff_base, t.backoff_max), s->running, &s->retry, t.backoff_slice);
    };
    auto emit_ev = [&](const char* state, std::optional<std::string> detail, bool rec) {
        emit_app_event_capture_health(emit, "system", state, detail, rec);
    };
    // The thread stays alive and idles at the top of the loop. This is the one event here marked
    // recoverable, as a retry request can still bring the source back.
    auto give_up = [&](const char* detail) {
        emit_ev("failed", std::string(detail), true);
        gave_up = true;
    };

    for (;;) {
        if (!s->running.load()) return;
        if (gave_up) {
            // Only a retry request brings the source back: a fresh failure window and a rebuild.
            if (!s->retry.exchange(false)) {
                // Sleeps in short slices so that a stop or a retry is noticed soon.
                std::this_thread::sleep_for(t.backoff_slice);
                continue;
            }
            diag("[recap wasapi] user-requested restart — reconnecting");
            emit_ev("reconnecting", std::string("user-requested restart"), false);
            gave_up = false;
            window_start = window_now(t.window_clock);
            failure_count = 0;
            step = 0;
        }
        auto opened = opener ? opener() : open_loopback_client();
        if (auto* e = std::get_if<std::string>(&opened)) {
            if (!started) {
                report->send(*e);
                return;
            }
            diag("[recap wasapi] rebuild failed: " + *e);
            emit_ev("reconnecting", *e, false);
            if (count_failure()) {
                give_up("repeated WASAPI build failures");
                continue;
            }
            // A longer step for each failed rebuild, held at the maximum instead of wrapping to 0.
            step = step == UINT32_MAX ? step : step + 1;
            if (!wait(step)) return;
            continue;
        }
        auto client = std::move(std::get<0>(opened));
        if (auto e = client->start_stream()) {
            std::string text = "start_stream: " + *e;
            if (!started) {
                report->send(text);
                return;
            }
            diag("[recap wasapi] " + text);
            emit_ev("reconnecting", text, false);
            if (count_failure()) {
                give_up("repeated WASAPI start failures");
                continue;
            }
            step = step == UINT32_MAX ? step : step + 1;
            if (!wait(step)) return;
            client.reset();
            continue;
        }
        if (!s->running.load()) return;  // a set-up that finished after the start gave up
        if (!started) {
            // Releases the starter, which is waiting for this report; an empty value means
            // success.
            report->send(std::nullopt);
            emit_ev("ok", std::nullopt, false);
            step = step == UINT32_MAX ? step : step + 1;
            started = true;
        } else {
            emit_ev("ok", std::nullopt, false);
            // A working client ends the growth of the delay, so the next outage starts again from
            // step 1.
            step = 1;
        }

        const LoopbackFormat f = client->format();
        std::deque<uint8_t> queue;
        std::vector<uint8_t> bytes;
        std::optional<std::string> reason;
        for (;;) {
            if (!s->running.load()) break;
            // The exchange takes the request and clears it in one operation, so one request causes
            // one rebuild.
            if (s->retry.exchange(false)) {
                reason = "user-requested restart";
                break;
            }
            if (auto e = client->read_packet(queue)) {
                reason = "wasapi read: " + *e;
                break;
            }
            s->latency_us.store(client->latency_us());
            if (f.block_align > 0 && queue.size() >= f.block_align) {
                // Only whole frames are taken: with 8-byte frames and 100 queued bytes, n is 96
                // and 4 bytes wait for the rest of their frame.
                const size_t n = queue.size() / f.block_align * f.block_align;
                bytes.assign(queue.begin(), queue.begin() + long(n));
                queue.erase(queue.begin(), queue.begin() + long(n));
                auto mono = downmix_capture_buffer(bytes, f.channels, f.bits_per_sample, f.sample_type);
                Block block = resample_to_i16(mono, f.sample_rate, target_rate);
                // A very short read can resample to nothing: one frame from 48000 to 16000 rounds
                // 1/3 down to 0 samples.
                if (!block.empty()) tx.send(std::move(block));
                continue;  // more may be waiting
            }
            // The wait is bounded, so the stop and retry flags are looked at even while nothing
            // plays.
            client->wait_event(t.event_wait);
        }
        client->stop_stream();
        // Closes the connection before the delay, so it is not held open while waiting to
        // reconnect.
        client.reset();
        // Without a reason the loop ended because of a stop, so there is nothing to rebuild.
        if (!reason) return;
        diag("[recap wasapi] " + *reason + " — reconnecting");
        emit_ev("reconnecting", *reason, false);
        if (count_failure()) {
            give_up("3 WASAPI failures in 60s");
            continue;
        }
        if (!wait(step)) return;
    }
}

}  // namespace

// A worker without shared state has no thread to stop.
LoopbackWorker::~LoopbackWorker() {
    if (s_) stop_loopback_capture(*this);
}

std::shared_ptr<std::atomic<bool>> LoopbackWorker::retry_flag() const {
    // The returned pointer aims at the flag but shares ownership of the whole LoopbackShared, so
    // the flag outlives the worker if someone still holds it.
    return std::shared_ptr<std::atomic<bool>>(s_, &s_->retry);
}

// Looks at the handle, not at the thread's progress: true once a stop has taken the handle away.
bool LoopbackWorker::thread_ended() const {
    std::lock_guard l(s_->thread_mutex);
    return !s_->thread.joinable();
}

// May be called again, as a second call finds no handle to join. It must not run on the capture
// thread, which cannot join itself.
void stop_loopback_capture(LoopbackWorker& w) {
    auto s = w.shared();
    if (!s) return;
    s->running.store(false);
    std::thread th;
    {
        std::lock_guard l(s->thread_mutex);
        // The handle is moved out under the lock and joined outside it, so thread_ended does not
        // block for the length of the join.
        th = std::move(s->thread);
    }
    if (th.joinable()) th.join();
}

Expected<LoopbackWorker> start_loopback_capture(uint32_t target_rate, BlockSender tx, EventSink emit,
                                                LoopbackOpener opener, LoopbackTiming timing) {
    auto shared = std::make_shared<LoopbackShared>();
    auto report = std::make_shared<StartReport>();
    std::thread th;
    try {
        // The lambda owns tx, so this sender goes away when the thread ends and the receiver can
        // see the channel close. It also holds its own references to shared and report, which
        // keeps both alive if this function returns first.
        th = std::thread([shared, report, emit, tx = std::move(tx), target_rate, opener, timing]() mutable {
            loopback_capture_thread(shared, report, std::move(emit), std::move(tx), target_rate, std::move(opener),
                                    timing);
            report->send(std::string("wasapi init timed out"));  // ended without reporting
        });
    } catch (const std::system_error& e) {
        return std::string("wasapi thread: ") + e.what();
    }
    const bool got = report->wait(timing.start_timeout);
    if (got && !report->error) {
        std::lock_guard tl(shared->thread_mutex);
        // The handle is stored only after a good start, so a returned worker has a thread to join.
        shared->thread = std::move(th);
        return LoopbackWorker(shared);
    }
    std::string err = got ? *report->error : std::string("wasapi init timed out");
    shared->running.store(false);
    // Joining could block for as long as an open hangs, so the thread is let go; with running
    // cleared, it ends by itself at its next check.
    th.detach();
    return err;
}

}  // namespace wyk::recap
