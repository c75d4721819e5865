// Microphone capture: a supervisor thread owns a PulseAudio record stream on the chosen source,
// watches its callbacks, rebuilds it on stalls and retries, and reports health for "mic".
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backoff.h"
#include "channel.h"
#include "events.h"
#include "pulse.h"

namespace wyk::recap {

// The audio input library as the supervisor sees it.
class MicHost {
public:
    struct Device {
        std::string id;
        std::optional<std::string> name;  // absent when it cannot be read
    };
    enum class Format { I16, F32, Other };
    struct Config {
        Format format = Format::F32;
        std::string format_name;  // for "unsupported sample format: {}"
        uint16_t channels = 1;
        uint32_t sample_rate = 48000;
    };
    class Stream {
    public:
        virtual ~Stream() = default;  // releasing stops the stream and its callbacks
        virtual std::optional<std::string> play() = 0;
        virtual int64_t latency_us() const { return 0; }
    };
    using I16Callback = std::function<void(std::span<const int16_t>)>;
    using F32Callback = std::function<void(std::span<const float>)>;
    using ErrorCallback = std::function<void(const std::string&)>;

    virtual ~MicHost() = default;
    virtual Expected<std::vector<Device>> input_devices() = 0;
    virtual std::optional<Device> default_input_device() = 0;
    virtual Expected<Config> default_config(const Device& d) = 0;
    virtual Expected<std::unique_ptr<Stream>> build_stream(const Device& d, const Config& c, I16Callback on_i16,
                                                           F32Callback on_f32, ErrorCallback on_error) = 0;
};

// PulseAudio: every source (monitors included) is an input device named by its description.
std::unique_ptr<MicHost> make_pulse_mic_host();

struct MicTiming {
    std::chrono::milliseconds start_timeout{5000};
    std::chrono::milliseconds turn{500};
    std::chrono::milliseconds stall_after{2000};
    std::chrono::milliseconds backoff_base{500};
    std::chrono::milliseconds backoff_max{8000};
    std::chrono::milliseconds backoff_slice{500};
    std::chrono::milliseconds failure_window{60000};
    WindowClock window_clock;  // what failure_window is measured on
};

struct MicShared {
    std::atomic<bool> running{true};
    std::atomic<bool> retry{false};
    std::atomic<uint64_t> last_callback_ms{0};
    std::atomic<int64_t> latency_us{0};
    std::thread thread;
};

class MicWorker {
public:
    explicit MicWorker(std::shared_ptr<MicShared> s) : s_(std::move(s)) {}
    MicWorker(MicWorker&&) noexcept = default;
    MicWorker& operator=(MicWorker&&) noexcept = default;
    ~MicWorker();
    std::shared_ptr<std::atomic<bool>> retry_flag() const;
    std::shared_ptr<MicShared> shared() const { return s_; }

private:
    std::shared_ptr<MicShared> s_;
};

// Milliseconds on the process-wide capture clock (its origin is set at first use).
uint64_t capture_clock_ms();

// Starts the supervisor and waits for its report (at most timing.start_timeout:
// "mic init timed out"; "mic thread died before init" when it ended without one).
Expected<MicWorker> start_mic_capture(uint32_t target_rate, BlockSender tx, EventSink emit,
                                      std::optional<std::string> device_label, std::shared_ptr<MicHost> host = {},
                                      MicTiming timing = {});
void stop_mic_capture(MicWorker& worker);

// Builds and starts a stream on the labelled (or default) device.
Expected<std::unique_ptr<MicHost::Stream>> build_mic_stream(MicHost& host, uint32_t target_rate, BlockSender tx,
                                                            std::shared_ptr<std::atomic<uint64_t>> last_callback_ms,
                                                            const std::optional<std::string>& device_label);

// Trims Unicode white space from both ends of a UTF-8 text.
std::string trim_unicode(const std::string& s);

}  // namespace wyk::recap
