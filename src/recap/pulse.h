// A small PulseAudio client: one connection with its own threaded main loop, and at most one
// record stream on it. Works against PipeWire's pulse server as well.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pulse/pulseaudio.h>

#include "events.h"

namespace wyk::recap {

struct PulseSourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec spec{};
    bool is_monitor = false;
};

struct PulseServerInfo {
    std::string default_sink;
    std::string default_source;
};

class PulseClient {
public:
    // Bytes delivered by the record stream; runs on the client's main-loop thread.
    using DataFn = std::function<void(const uint8_t* data, size_t n)>;
    // The record stream failed; runs on the main-loop thread.
    using ErrorFn = std::function<void(const std::string& error)>;

    static Expected<std::unique_ptr<PulseClient>> connect(const std::string& app_name,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;

    Expected<PulseServerInfo> server_info();
    Expected<std::vector<PulseSourceInfo>> sources();
    Expected<PulseSourceInfo> source(const std::string& name);
    // The monitor source of a sink, by sink name.
    Expected<PulseSourceInfo> sink_monitor(const std::string& sink_name);

    // Connects a corked record stream to `source`; nullopt when it is ready.
    std::optional<std::string> open_record(const std::string& stream_name, const std::string& source,
                                           const pa_sample_spec& spec, size_t fragment_bytes, DataFn on_data,
                                           ErrorFn on_error);
    // Uncorks the record stream.
    std::optional<std::string> start();
    // Capture latency of the record stream in microseconds (0 when unknown).
    int64_t latency_us() const { return latency_us_.load(); }
    // Whether the connection or the stream has failed.
    bool failed() const { return failed_.load(); }

private:
    PulseClient() = default;
    std::string last_error();
    // Waits for a callback to set `done`, then releases the operation; an error text on failure or time-out.
    std::optional<std::string> finish_op(pa_operation* op, bool& done, const char* timeout_text);

    static void context_state_cb(pa_context* c, void* self);
    static void stream_state_cb(pa_stream* s, void* self);
    static void stream_read_cb(pa_stream* s, size_t n, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    DataFn on_data_;
    ErrorFn on_error_;
    std::mutex m_;
    std::condition_variable cv_;
    bool ctx_changed_ = false;
    bool stream_changed_ = false;
    std::atomic<int64_t> latency_us_{0};
    std::atomic<bool> failed_{false};
    std::chrono::milliseconds timeout_{2000};
};

}  // namespace wyk::recap
