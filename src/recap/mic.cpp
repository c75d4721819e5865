/*
 * Turns microphone audio into mono 16-bit blocks at the target rate and keeps the stream alive.
 * start_mic_capture launches the supervisor thread and blocks until it reports; streams are then
 * built and replaced on that thread through build_mic_stream. Delivered bytes are cut into whole
 * frames, passed to a data callback, mixed down, resampled and sent through tx. The sides meet in
 * the atomics of MicShared: callbacks stamp the capture clock, the supervisor compares that stamp
 * with the present, and the worker's owner sets retry or clears running. Stopping clears running
 * and joins the thread.
 */
#include "mic.h"
#include "backoff.h"
#include "start_report.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "conversion.h"

namespace wyk::recap {

using namespace std::chrono;

// The origin is fixed before the second clock read, so the difference is never negative. Whole
// seconds and the remainder are added separately: 2.345 s gives 2 * 1000 + 345 = 2345.
uint64_t capture_clock_ms() {
    static const steady_clock::time_point origin = steady_clock::now();
    const auto d = steady_clock::now() - origin;
    return uint64_t(duration_cast<seconds>(d).count()) * 1000 +
           uint64_t(duration_cast<milliseconds>(d % seconds(1)).count());
}

namespace {

bool is_space_cp(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at i; its length goes to len (1 for invalid bytes).
uint32_t decode_at(const std::string& s, size_t i, size_t& len) {
    // Needs i < s.size(). A lead byte counts only if its continuation bytes are present, so a
    // sequence cut off by the end of the text falls through to U+FFFD. Example: E3 80 80 gives 3
    // << 12 = 0x3000, which is_space_cp accepts.
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto cb = [&](size_t k) { return uint32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        return (uint32_t(b & 0x1F) << 6) | cb(1);
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return (uint32_t(b & 0x0F) << 12) | (cb(1) << 6) | cb(2);
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return (uint32_t(b & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
    }
    // U+FFFD is not a space, so trim_unicode keeps invalid bytes, and a length of 1 keeps its
    // loops moving.
    len = 1;
    return 0xFFFD;
}

}  // namespace

std::string trim_unicode(const std::string& s) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t len;
        if (!is_space_cp(decode_at(s, begin, len))) break;
        begin += len;
    }
    // Scans forward only, because code points are decoded from their lead byte. For " a b " begin
    // is 1 and end moves to 2, then 4, giving "a b"; a text of spaces leaves end equal to begin
    // and yields an empty string.
    size_t end = begin;  // end of the last non-space code point
    for (size_t i = begin; i < s.size();) {
        size_t len;
        uint32_t c = decode_at(s, i, len);
        i += len;
        if (!is_space_cp(c)) end = i;
    }
    return s.substr(begin, end - begin);
}

namespace {

class PulseMicStream final : public MicHost::Stream {
public:
    std::unique_ptr<PulseClient> client;
    std::optional<std::string> play() override { return client->start(); }
    int64_t latency_us() const override { return client->latency_us(); }
};

// Device questions share one cached connection, while each stream gets a connection of its own
// that lives and dies with it.
class PulseMicHost final : public MicHost {
public:
    Expected<std::vector<Device>> input_devices() override {
        auto c = query();
        if (auto* e = std::get_if<std::string>(&c)) return *e;
        auto list = std::get<0>(c)->sources();
        if (auto* e = std::get_if<std::string>(&list)) return *e;
        std::vector<Device> out;
        // The source name becomes the id used for opening; the description becomes the name that a
        // label is matched against.
        for (auto& s : std::get<0>(list)) out.push_back({s.name, s.description});
        return out;
    }
    std::optional<Device> default_input_device() override {
        auto c = query();
        if (std::holds_alternative<std::string>(c)) return std::nullopt;
        auto si = std::get<0>(c)->server_info();
        if (std::holds_alternative<std::string>(si) || std::get<0>(si).default_source.empty()) return std::nullopt;
        // Server info gives only the source name, so the device has no readable name; later steps
        // use just the id.
        return Device{std::get<0>(si).default_source, std::nullopt};
    }
    Expected<Config> default_config(const Device& d) override {
        auto c = query();
        if (auto* e = std::get_if<std::string>(&c)) return *e;
        auto src = std::get<0>(c)->source(d.id);
        if (auto* e = std::get_if<std::string>(&src)) return *e;
        const auto& spec = std::get<0>(src).spec;
        Config cfg;
        cfg.channels = spec.channels;
        cfg.sample_rate = spec.rate;
        // The server converts every other format to float.
        cfg.format = spec.format == PA_SAMPLE_S16LE ? Format::I16 : Format::F32;
        cfg.format_name = cfg.format == Format::I16 ? "I16" : "F32";
        return cfg;
    }
    Expected<std::unique_ptr<Stream>> build_stream(const Device& d, const Config& cfg, I16Callback on_i16,
                                                   F32Callback on_f32, ErrorCallback on_error) override {
        // A zero channel count would make the frame size 0, and on_data divides by it.
        if (cfg.channels == 0 || cfg.sample_rate == 0) return std::string("invalid configuration");
        auto c = PulseClient::connect("WYK meeting capture (microphone)");
        if (auto* e = std::get_if<std::string>(&c)) return *e;
        auto stream = std::make_unique<PulseMicStream>();
        stream->client = std::move(std::get<0>(c));
        pa_sample_spec spec{};
        spec.format = cfg.format == Format::I16 ? PA_SAMPLE_S16LE : PA_SAMPLE_FLOAT32LE;
        spec.channels = uint8_t(cfg.channels);
        spec.rate = cfg.sample_rate;
        const size_t frame = size_t(cfg.channels) * (cfg.format == Format::I16 ? sizeof(int16_t) : sizeof(float));
        // Shared ownership lets copies of the callback work on the same leftover bytes.
        auto carry = std::make_shared<std::vector<uint8_t>>();
        const bool i16 = cfg.format == Format::I16;
        auto on_data = [carry, frame, i16, on_i16, on_f32](const uint8_t* p, size_t n) {
            // Whole frames only; a partial frame waits for the next delivery.
            carry->insert(carry->end(), p, p + n);
            // Rounds down to whole frames: with 4-byte frames, 10 buffered bytes give 8 to deliver
            // and 2 to keep.
            const size_t whole = carry->size() / frame * frame;
            if (i16) {
                std::vector<int16_t> v(whole / 2);
                // Copying into a typed vector avoids reading samples through a byte pointer that
                // may not be aligned for them.
                std::memcpy(v.data(), carry->data(), whole);
                on_i16(v);
            } else {
                std::vector<float> v(whole / 4);
                std::memcpy(v.data(), carry->data(), whole);
                on_f32(v);
            }
            carry->erase(carry->begin(), carry->begin() + long(whole));
        };
        // The size argument is 10 ms of audio in bytes: 48000 Hz stereo I16 has 4-byte frames, so
        // 4 * 48000 / 100 = 1920.
        auto err =
            stream->client->open_record("microphone", d.id, spec, frame * cfg.sample_rate / 100, on_data, on_error);
        if (err) return *err;
        return std::unique_ptr<Stream>(std::move(stream));
    }

private:
    // Reconnects when there is no connection or the last one failed. The returned pointer stays
    // owned by client_ and is valid only until a later query replaces it. Resetting first means a
    // failed connect leaves client_ empty, so the next query tries again.
    Expected<PulseClient*> query() {
        if (!client_ || client_->failed()) {
            client_.reset();
            auto c = PulseClient::connect("WYK meeting capture (devices)");
            if (auto* e = std::get_if<std::string>(&c)) return *e;
            client_ = std::move(std::get<0>(c));
        }
        return client_.get();
    }
    std::unique_ptr<PulseClient> client_;
};

void mic_data_callback_f32(std::span<const float> in, uint16_t channels, uint32_t device_rate, uint32_t target_rate,
                           const BlockSender& tx, std::atomic<uint64_t>& last_cb) {
    // Stamped before the conversion, so the stall check measures when data arrived and not how
    // long processing took.
    last_cb.store(capture_clock_ms());
    std::vector<float> mono = channels >= 2 ? mix_frames_f32(in, channels) : std::vector<float>(in.begin(), in.end());
    tx.send(resample_to_i16(mono, device_rate, target_rate));
}

void mic_data_callback_i16(std::span<const int16_t> in, uint16_t channels, uint32_t device_rate, uint32_t target_rate,
                           const BlockSender& tx, std::atomic<uint64_t>& last_cb) {
    last_cb.store(capture_clock_ms());
    std::vector<float> mono;
    if (channels >= 2) {
        mono = mix_frames_i16(in, channels);
    } else {
        mono.reserve(in.size());
        // Full scale 32767 maps to 1.0; -32768 lands just below -1.0.
        for (int16_t s : in) mono.push_back(float(s) / 32767.0f);
    }
    tx.send(resample_to_i16(mono, device_rate, target_rate));
}

}  // namespace

std::unique_ptr<MicHost> make_pulse_mic_host() { return std::make_unique<PulseMicHost>(); }

// The device is looked up anew on each call, so a rebuild returns to the labelled device once it
// is listed again, or follows a changed default. Failures come back as text with a prefix naming
// the step that failed.
Expected<std::unique_ptr<MicHost::Stream>> build_mic_stream(MicHost& host, uint32_t target_rate, BlockSender tx,
                                                            std::shared_ptr<std::atomic<uint64_t>> last_cb,
                                                            const std::optional<std::string>& label) {
    std::optional<MicHost::Device> device;
    const std::string trimmed = label ? trim_unicode(*label) : std::string();
    // A missing or blank label goes straight to the default device without a message. With
    // duplicate names the first match wins; a failed device listing ends in the same fallback as
    // an unknown name.
    if (!trimmed.empty()) {
        auto list = host.input_devices();
        if (auto* devs = std::get_if<std::vector<MicHost::Device>>(&list)) {
            for (auto& d : *devs)
                if (d.name && *d.name == trimmed) {
                    device = d;
                    break;
                }
        }
        if (!device) diag("[recap mic] requested device '" + trimmed + "' not found — falling back to default");
    }
    if (!device) device = host.default_input_device();
    if (!device) return std::string("no default input device");

    auto cfg = host.default_config(*device);
    if (auto* e = std::get_if<std::string>(&cfg)) return "mic config: " + *e;
    const auto c = std::get<0>(cfg);
    if (c.format == MicHost::Format::Other) return "unsupported sample format: " + c.format_name;

    const uint16_t ch = c.channels;
    const uint32_t rate = c.sample_rate;
    // Captures are copies because the callback outlives this call; last_cb also keeps the stamp's
    // owner alive.
    MicHost::I16Callback on_i16 = [tx, last_cb, ch, rate, target_rate](std::span<const int16_t> s) {
        mic_data_callback_i16(s, ch, rate, target_rate, tx, *last_cb);
    };
    MicHost::F32Callback on_f32 = [tx, last_cb, ch, rate, target_rate](std::span<const float> s) {
        mic_data_callback_f32(s, ch, rate, target_rate, tx, *last_cb);
    };
    auto on_error = [](const std::string& e) { diag("[recap] mic stream error: " + e); };
    auto st = host.build_stream(*device, c, on_i16, on_f32, on_error);
    if (auto* e = std::get_if<std::string>(&st)) return "mic stream: " + *e;
    auto stream = std::move(std::get<0>(st));
    if (auto e = stream->play()) return "mic play: " + *e;
    return stream;
}

namespace {

// Each turn sleeps, then either finds the stream healthy or drops it, counts a failure, waits and
// rebuilds. A null stream means the last rebuild failed or the source was given up.
void mic_supervisor_thread(std::shared_ptr<MicShared> s, std::shared_ptr<StartReport> report, EventSink emit,
                           BlockSender tx, std::optional<std::string> label, std::shared_ptr<MicHost> host,
                           uint32_t target_rate, MicTiming t) {
    // Points at the field but shares ownership of the whole MicShared, so callbacks can write the
    // stamp for as long as they hold the pointer.
    std::shared_ptr<std::atomic<uint64_t>> last_cb(s, &s->last_callback_ms);
    auto emit_ev = [&](const char* state, std::optional<std::string> detail, bool rec) {
        emit_app_event_capture_health(emit, "mic", state, detail, rec);
    };
    // Starts the stall timer now; the initial 0 could look like a long stall on a capture clock
    // that has been running for a while.
    last_cb->store(capture_clock_ms());
    auto first = build_mic_stream(*host, target_rate, tx, last_cb, label);
    if (auto* e = std::get_if<std::string>(&first)) {
        report->send(*e);
        return;
    }
    std::unique_ptr<MicHost::Stream> stream = std::move(std::get<0>(first));
    if (!s->running.load()) return;  // the start gave up waiting: no recording, no events
    report->send(std::nullopt);
    emit_ev("ok", std::nullopt, false);
    auto window_start = window_now(t.window_clock);
    uint32_t failure_count = 0;
    uint32_t step = 0;
    bool gave_up = false;

    for (;;) {
        if (!s->running.load()) break;
        std::this_thread::sleep_for(t.turn);
        // Checked again because a stop may arrive during the sleep; without this a stopping thread
        // could still begin a rebuild.
        if (!s->running.load()) break;
        if (stream) s->latency_us.store(stream->latency_us());
        bool user_retry = false;
        // Given up: only a retry request brings the source back.
        if (gave_up && !s->retry.load()) continue;
        // The exchange consumes the request, so several requests made before this point cause one
        // rebuild. A retry rebuilds even a healthy stream.
        if (s->retry.exchange(false)) {
            diag("[recap mic] user retry — rebuilding stream");
            emit_ev("reconnecting", std::string("user retry"), false);
            stream.reset();
            window_start = window_now(t.window_clock);
            failure_count = 0;
            if (gave_up) {
                // Supervise again from scratch: failed rebuilds count towards a new "failed".
                gave_up = false;
                step = 0;
            }
            user_retry = true;
        }
        // Without a stream there is nothing to measure, so a failed rebuild goes straight on to be
        // counted as another failure.
        if (!user_retry && stream) {
            const uint64_t now_ms = capture_clock_ms();
            const uint64_t last = last_cb->load();
            // A callback may store a newer stamp after now_ms was read; the unsigned subtraction
            // would then wrap to a huge gap.
            const uint64_t gap = now_ms > last ? now_ms - last : 0;
            // With the default limit a gap of 2000 ms is still healthy and 2001 ms is a stall.
            // Health resets the backoff step but not failure_count, so repeated short recoveries
            // still add up.
            if (gap <= uint64_t(t.stall_after.count())) {
                step = 0;
                continue;
            }
            diag("[recap mic] callback stall " + std::to_string(gap) + "ms — rebuilding stream");
            emit_ev("reconnecting", std::string("callback stall"), false);
            stream.reset();
        }
        {
            // Count a failure (a user retry starts a fresh window first).
            const auto now = window_now(t.window_clock);
            // The window is fixed, not sliding. With a window begun at 0 s, failures at 10, 20 and
            // 30 s are each followed by a rebuild and one at 40 s gives up; a failure at 65 s
            // instead opens a new window with count 1.
            if (now - window_start >= t.failure_window) {
                window_start = now;
                failure_count = 1;
            } else {
                failure_count = failure_count == UINT32_MAX ? failure_count : failure_count + 1;
                if (failure_count >= 4) {
                    emit_ev("failed", std::string("3 mic stalls in 60s"), true);
                    // The stream is already released here. The thread stays alive and idle so that
                    // a later retry or stop still works.
                    gave_up = true;
                    continue;
                }
            }
        }
        step = step == UINT32_MAX ? step : step + 1;
        const auto delay = backoff_delay(step, t.backoff_base, t.backoff_max);
        // The retry flag is not passed in, so a request made during this wait stays set and is
        // handled on the next turn.
        if (!backoff_wait(delay, s->running, nullptr, t.backoff_slice)) break;
        // Gives the new stream a fresh stall allowance; the old stamp would make it look stalled
        // on the next turn.
        last_cb->store(capture_clock_ms());
        auto rebuilt = build_mic_stream(*host, target_rate, tx, last_cb, label);
        if (auto* err = std::get_if<std::string>(&rebuilt)) {
            diag("[recap mic] rebuild failed: " + *err);
            emit_ev("reconnecting", *err, false);
        } else {
            stream = std::move(std::get<0>(rebuilt));
            emit_ev("ok", std::string("recovered"), false);
            gave_up = false;
        }
    }
    // Released before the thread ends, so once a stop has joined the thread, the stream and its
    // callbacks are gone.
    stream.reset();
}

}  // namespace

MicWorker::~MicWorker() {
    // A moved-from worker has a null s_ and nothing to stop.
    if (s_) stop_mic_capture(*this);
}

std::shared_ptr<std::atomic<bool>> MicWorker::retry_flag() const {
    return std::shared_ptr<std::atomic<bool>>(s_, &s_->retry);
}

// Can be called again, as the destructor does after an explicit stop: the thread is then no longer
// joinable. The join may last until the current sleep or stream build ends.
void stop_mic_capture(MicWorker& w) {
    auto s = w.shared();
    if (!s) return;
    s->running.store(false);
    if (s->thread.joinable()) s->thread.join();
}

Expected<MicWorker> start_mic_capture(uint32_t target_rate, BlockSender tx, EventSink emit,
                                      std::optional<std::string> label, std::shared_ptr<MicHost> host,
                                      MicTiming timing) {
    if (!host) host = make_pulse_mic_host();
    auto shared = std::make_shared<MicShared>();
    auto report = std::make_shared<StartReport>();
    std::thread th;
    try {
        th = std::thread([=, tx = std::move(tx)]() mutable {
            mic_supervisor_thread(shared, report, std::move(emit), std::move(tx), std::move(label), std::move(host),
                                  target_rate, timing);
            // Runs after any normal return of the supervisor, so a waiting start is released even
            // if no report was sent before.
            report->send(std::string("mic thread died before init"));
        });
    } catch (const std::system_error& e) {
        return std::string("mic thread: ") + e.what();
    }
    const bool got = report->wait(timing.start_timeout);
    if (got && !report->error) {
        shared->thread = std::move(th);
        return MicWorker(shared);
    }
    std::string err = got ? *report->error : std::string("mic init timed out");
    // Cleared before the thread is let go: after a timeout the supervisor may still be inside its
    // first build, and it checks this flag afterwards and leaves without events. Detaching leaves
    // its data valid because the thread holds its own references to shared, report and host.
    shared->running.store(false);
    if (got)
        th.join();  // it has ended or is ending
    else
        th.detach();
    return err;
}

}  // namespace wyk::recap
