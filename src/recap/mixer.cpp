#include "mixer.h"

#include <algorithm>
#include <cmath>

namespace wyk::recap {

namespace {
constexpr size_t kFrame = kFrameSamples;
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::string b2s(bool b) { return b ? "true" : "false"; }
}  // namespace

Mixer::Mixer(MixerInputs in) : in_(std::move(in)) {
    if (in_.aec_wanted) {
        auto r = new_echo_canceller();
        if (auto* ec = std::get_if<EchoCanceller>(&r)) {
            aec_.emplace(std::move(*ec));
            diag("[recap mixer] AEC enabled");
        } else {
            diag("[recap mixer] AEC init failed: " + std::get<std::string>(r) + " — running without echo cancellation");
        }
    }
    const auto t = now();
    last_sys_audio_ = last_stats_ = mixer_start_ = last_drift_check_ = t;
    out_.reserve(9600);
    sys_out_.reserve(9600);
}

void Mixer::end(std::optional<std::string> result) {
    result_ = std::move(result);
    ended_ = true;
    in_.writer.reset();  // finalises, errors ignored
    in_.mic_stream.release();
    in_.sys_stream.release();
    in_.mic_rx.release();
    in_.sys_rx.release();
}

std::string Mixer::counters_text() const {
    return "mic_total=" + std::to_string(c_.mic_total) + " sys_total=" + std::to_string(c_.sys_total) +
           " mic_drops=" + std::to_string(c_.mic_drops) + " sys_drops=" + std::to_string(c_.sys_drops) +
           " mic_drift_drops=" + std::to_string(c_.mic_drift_drops) +
           " sys_drift_drops=" + std::to_string(c_.sys_drift_drops);
}

void Mixer::declare_stall() {
    sys_stalled_ = true;
    if (!mic_pending_.empty()) {
        Block b(mic_pending_.size());
        mic_pending_.pop_into(b.size(), b.data());
        c_.mic_drops += mic_buf_.push(b);
        send_mic(std::move(b));
    }
    pad_system_stream();
    emit_app_event_capture_health(in_.emit, "system", "stalled", "no audio for 500ms", true);
}

void Mixer::send_mic(Block b) {
    mic_streamed_ = sat_add(mic_streamed_, b.size());
    in_.mic_stream.send(std::move(b));
}

void Mixer::send_sys(Block b) {
    sys_streamed_ = sat_add(sys_streamed_, b.size());
    in_.sys_stream.send(std::move(b));
}

// The system source delivers nothing while nothing plays: silence stands in for it on the system stream, so
// that both streams keep the recording's clock (a line's time is its offset in its stream).
void Mixer::pad_system_stream() {
    if (mic_streamed_ > sys_streamed_) send_sys(Block(size_t(mic_streamed_ - sys_streamed_), 0));
}

void Mixer::drift(uint64_t total, SampleQueue& buf, uint64_t& drops, const char* name, double expected, double limit) {
    if (!(double(total) > limit)) return;
    double excess = std::max(0.0, double(total) - expected);
    uint64_t n = uint64_t(excess) / 2;
    n = std::min<uint64_t>(n, buf.size());
    buf.drop_front(n);
    drops = sat_add(drops, n);
    char exp[64];
    std::snprintf(exp, sizeof exp, "%.0f", expected);
    diag(std::string("[recap mixer] ") + name + " drift correction: dropped " + std::to_string(n) + " samples (" +
         name + "_total=" + std::to_string(total) + " expected=" + exp + ")");
}

void Mixer::write_mixed() {
    if (sys_stalled_) {
        out_.resize(mic_buf_.size());
        mic_buf_.pop_into(out_.size(), out_.data());
    } else {
        const size_t n = std::min(mic_buf_.size(), sys_buf_.size());
        out_.resize(n);
        sys_out_.resize(n);
        mic_buf_.pop_into(n, out_.data());
        sys_buf_.pop_into(n, sys_out_.data());
        for (size_t i = 0; i < n; ++i)
            out_[i] = int16_t(std::clamp(int32_t(out_[i]) + int32_t(sys_out_[i]), -32768, 32767));
    }
    if (out_.empty() || file_full_ || !in_.writer) return;
    size_t room = size_t(std::min<uint64_t>(in_.writer->room_samples(), out_.size()));
    if (room > 0) {
        if (auto e = in_.writer->write({out_.data(), room})) {
            end("wav write: " + *e);
            return;
        }
    }
    if (room < out_.size()) {
        // The size fields cannot describe more: keep the file as it is and go on streaming.
        file_full_ = true;
        auto fe = in_.writer->finalize();
        diag("[recap mixer] WAV size limit reached at " + std::to_string(in_.writer->data_bytes()) +
             " data bytes — recording file closed, streams continue");
        deferred_error_ = fe ? "wav finalize: " + *fe : "wav write: WAV size limit reached";
    }
}

bool Mixer::finish() {
    out_.resize(mic_buf_.size());
    mic_buf_.pop_into(out_.size(), out_.data());
    if (!file_full_ && in_.writer && !out_.empty()) {
        size_t room = size_t(std::min<uint64_t>(in_.writer->room_samples(), out_.size()));
        if (auto e = in_.writer->write({out_.data(), room})) {
            end("wav flush mic: " + *e);
            return false;
        }
        if (room < out_.size()) deferred_error_ = "wav write: WAV size limit reached";
    }
    diag("[recap mixer] final: " + counters_text());
    std::optional<std::string> fin;
    if (in_.writer) fin = in_.writer->finalize();
    if (fin && !deferred_error_) deferred_error_ = "wav finalize: " + *fin;
    end(deferred_error_);
    return false;
}

bool Mixer::cycle() {
    using namespace std::chrono;
    if (ended_) return false;

    // 1. One microphone block, waiting up to 10 ms.
    Block mic_block;
    bool have_mic = false;
    if (!mic_closed_) {
        auto st = in_.mic_rx.recv_for(milliseconds(10), mic_block);
        if (st == BlockChannel::RecvStatus::Item)
            have_mic = true;
        else if (st == BlockChannel::RecvStatus::Closed)
            mic_closed_ = true;
    }
    // 2. Every waiting system block; once the microphone is gone the system channel paces the loop.
    sys_blocks_.clear();
    if (!sys_closed_) {
        Block b;
        auto first_wait = mic_closed_ && !have_mic ? milliseconds(10) : milliseconds(0);
        auto st = in_.sys_rx.recv_for(first_wait, b);
        while (st == BlockChannel::RecvStatus::Item) {
            sys_blocks_.push_back(std::move(b));
            st = in_.sys_rx.try_recv(b);
        }
        if (st == BlockChannel::RecvStatus::Closed) sys_closed_ = true;
    }

    // 3. Paused: nothing is counted, forwarded or written.
    if (in_.paused && in_.paused->load()) {
        mic_pending_.clear();
        sys_pending_.clear();
        mic_buf_.clear();
        sys_buf_.clear();
        if (mic_closed_ && sys_closed_) return finish();
        return true;
    }
    const auto t = now();

    // 4. Microphone.
    if (have_mic) {
        c_.mic_total = sat_add(c_.mic_total, mic_block.size());
        if (aec_ && !sys_stalled_) {
            c_.mic_drops += mic_pending_.push(mic_block);
        } else {
            c_.mic_drops += mic_buf_.push(mic_block);
            send_mic(std::move(mic_block));
        }
    }
    // 5. System.
    if (!sys_blocks_.empty()) {
        last_sys_audio_ = t;
        if (sys_stalled_) {
            sys_stalled_ = false;
            sys_buf_.clear();
            sys_pending_.clear();
            mic_pending_.clear();
            emit_app_event_capture_health(in_.emit, "system", "ok", std::nullopt, false);
        }
        for (auto& b : sys_blocks_) {
            c_.sys_total = sat_add(c_.sys_total, b.size());
            if (aec_) {
                c_.sys_drops += sys_pending_.push(b);
            } else {
                c_.sys_drops += sys_buf_.push(b);
                send_sys(std::move(b));
            }
        }
    }
    // 6. Echo cancellation in 10 ms frame pairs.
    while (aec_ && mic_pending_.size() >= kFrame && sys_pending_.size() >= kFrame) {
        Block mic_f(kFrame), sys_f(kFrame);
        mic_pending_.pop_into(kFrame, mic_f.data());
        sys_pending_.pop_into(kFrame, sys_f.data());
        // Where the echo of this far-end frame sits in the near-end sequence, smoothed.
        double hint = (double(mic_pending_.size()) - double(sys_pending_.size())) / 48.0;
        if (in_.source_latency_diff_ms) hint += in_.source_latency_diff_ms();
        delay_hint_ = delay_hint_ < 0 ? std::max(0.0, hint) : delay_hint_ * 0.95 + hint * 0.05;
        aec_->set_delay_hint_ms(int(std::lround(delay_hint_)));
        echo_cancel_frame(*aec_, sys_f, mic_f);
        c_.mic_drops += mic_buf_.push(mic_f);
        c_.sys_drops += sys_buf_.push(sys_f);
        send_mic(std::move(mic_f));
        send_sys(std::move(sys_f));
    }
    // 7. Stall rule. A remainder shorter than one frame can never be paired, so it counts as empty.
    if (!sys_stalled_ && t - last_sys_audio_ >= milliseconds(500) && sys_buf_.empty() &&
        (aec_ ? sys_pending_.size() < kFrame : sys_pending_.empty())) {
        declare_stall();
    } else if (sys_stalled_) {
        pad_system_stream();
    }
    // 8. Drift rule.
    if (t - last_drift_check_ >= seconds(5)) {
        const double secs = duration<double>(t - mixer_start_).count();
        if (secs >= 1.0) {
            const double expected = secs * 48000.0;
            const double limit = expected * 1.005;
            drift(c_.mic_total, mic_buf_, c_.mic_drift_drops, "mic", expected, limit);
            drift(c_.sys_total, sys_buf_, c_.sys_drift_drops, "sys", expected, limit);
        }
        last_drift_check_ = t;
    }
    // 9. The file.
    write_mixed();
    if (ended_) return false;
    // 10. Statistics.
    if (t - last_stats_ >= seconds(5)) {
        diag("[recap mixer] " + counters_text() + " mic_buf=" + std::to_string(mic_buf_.size()) +
             " sys_buf=" + std::to_string(sys_buf_.size()) + " sys_stalled=" + b2s(sys_stalled_));
        last_stats_ = t;
    }
    // 11. The end.
    if (mic_closed_ && sys_closed_) return finish();
    return true;
}

std::optional<std::string> Mixer::run() {
    while (cycle()) {
    }
    return result_;
}

std::optional<std::string> capture_mixer_thread(MixerInputs in) {
    Mixer m(std::move(in));
    return m.run();
}

}  // namespace wyk::recap
