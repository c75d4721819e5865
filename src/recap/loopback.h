// System-audio capture: the monitor source of the default sink, on a thread of its own, with
// rebuilds, a failure window and health events for the channel "system".
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "backoff.h"
#include "channel.h"
#include "conversion.h"
#include "events.h"

namespace wyk::recap {

struct LoopbackFormat {
    uint16_t channels = 0;
    uint16_t block_align = 0;
    uint32_t sample_rate = 0;
    uint16_t bits_per_sample = 0;
    SampleType sample_type = SampleType::Float;
};

// An opened capture of the system output.
class LoopbackClient {
public:
    virtual ~LoopbackClient() = default;
    virtual LoopbackFormat format() const = 0;
    virtual std::optional<std::string> start_stream() = 0;
    virtual void stop_stream() = 0;
    // Appends the next captured packet's bytes, if one is ready; an error text when the capture broke.
    virtual std::optional<std::string> read_packet(std::deque<uint8_t>& queue) = 0;
    // Waits up to `timeout` for data.
    virtual void wait_event(std::chrono::milliseconds timeout) = 0;
    // Capture latency in microseconds, 0 when unknown.
    virtual int64_t latency_us() const { return 0; }
};

using LoopbackOpener = std::function<Expected<std::unique_ptr<LoopbackClient>>()>;

// The PulseAudio capture of the default sink's monitor.
Expected<std::unique_ptr<LoopbackClient>> open_loopback_client();

struct LoopbackTiming {
    std::chrono::milliseconds start_timeout{5000};
    std::chrono::milliseconds event_wait{200};
    std::chrono::milliseconds backoff_base{500};
    std::chrono::milliseconds backoff_max{8000};
    std::chrono::milliseconds backoff_slice{100};
    std::chrono::milliseconds failure_window{60000};
    WindowClock window_clock;  // what failure_window is measured on
};

struct LoopbackShared {
    std::atomic<bool> running{true};
    std::atomic<bool> retry{false};
    std::atomic<int64_t> latency_us{0};
    std::mutex thread_mutex;
    std::thread thread;
};

class LoopbackWorker {
public:
    explicit LoopbackWorker(std::shared_ptr<LoopbackShared> s) : s_(std::move(s)) {}
    LoopbackWorker(LoopbackWorker&&) noexcept = default;
    LoopbackWorker& operator=(LoopbackWorker&&) noexcept = default;
    ~LoopbackWorker();
    std::shared_ptr<std::atomic<bool>> retry_flag() const;
    std::shared_ptr<LoopbackShared> shared() const { return s_; }
    // True once the thread has ended (a failed source).
    bool thread_ended() const;

private:
    std::shared_ptr<LoopbackShared> s_;
};

// Starts the worker, waiting for its first report (at most timing.start_timeout).
Expected<LoopbackWorker> start_loopback_capture(uint32_t target_rate, BlockSender tx, EventSink emit,
                                                LoopbackOpener opener = {}, LoopbackTiming timing = {});
void stop_loopback_capture(LoopbackWorker& worker);

}  // namespace wyk::recap
