// The capture mixer: pairs the two capture channels, cancels the echo, feeds the streamers and
// writes the recording.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"
#include "echo_canceller.h"
#include "events.h"
#include "gate.h"
#include "sample_queue.h"
#include "wav_writer.h"

namespace wyk::recap {

struct MixerInputs {
    BlockReceiver mic_rx;
    BlockReceiver sys_rx;
    BlockSender mic_stream;
    BlockSender sys_stream;
    EventSink emit;
    std::unique_ptr<WavWriter> writer;
    std::shared_ptr<std::atomic<bool>> paused;
    bool aec_wanted = true;
    // Measured capture latency of the microphone minus that of the system source, in ms.
    std::function<int()> source_latency_diff_ms;
    // Time source; the steady clock when empty.
    std::function<Clock::time_point()> now;
};

struct MixerCounters {
    uint64_t mic_total = 0, sys_total = 0, mic_drops = 0, sys_drops = 0, mic_drift_drops = 0, sys_drift_drops = 0;
};

class Mixer {
public:
    explicit Mixer(MixerInputs in);
    // One cycle. False once the mixer has ended; result() then holds its outcome.
    bool cycle();
    // Runs cycles until the end; nullopt is success, else the error text.
    std::optional<std::string> run();
    const std::optional<std::string>& result() const { return result_; }

    bool has_canceller() const { return aec_.has_value(); }
    bool sys_stalled() const { return sys_stalled_; }
    const MixerCounters& counters() const { return c_; }
    size_t mic_buf_len() const { return mic_buf_.size(); }
    size_t sys_buf_len() const { return sys_buf_.size(); }
    size_t mic_pending_len() const { return mic_pending_.size(); }
    size_t sys_pending_len() const { return sys_pending_.size(); }

private:
    Clock::time_point now() const { return in_.now ? in_.now() : Clock::now(); }
    bool finish();
    // Ends the run with `result`: the writer is released and every channel end let go.
    void end(std::optional<std::string> result);
    std::string counters_text() const;
    void declare_stall();
    void send_mic(Block b);
    void send_sys(Block b);
    void pad_system_stream();
    void drift(uint64_t total, SampleQueue& buf, uint64_t& drops, const char* name, double expected, double limit);
    void write_mixed();

    MixerInputs in_;
    std::optional<EchoCanceller> aec_;
    SampleQueue mic_pending_, sys_pending_, mic_buf_, sys_buf_;
    MixerCounters c_;
    uint64_t mic_streamed_ = 0, sys_streamed_ = 0;  // samples sent to each stream
    bool sys_stalled_ = false, mic_closed_ = false, sys_closed_ = false;
    bool file_full_ = false;
    std::optional<std::string> deferred_error_;
    Clock::time_point last_sys_audio_, last_stats_, mixer_start_, last_drift_check_;
    double delay_hint_ = -1;
    bool ended_ = false;
    std::optional<std::string> result_;
    std::vector<int16_t> out_, sys_out_;
    std::vector<Block> sys_blocks_;
};

// Thread body: runs the mixer, answering nullopt or one of "wav write: {}", "wav flush mic: {}",
// "wav finalize: {}".
std::optional<std::string> capture_mixer_thread(MixerInputs in);

}  // namespace wyk::recap
