/*
 * Builds the health payloads and hands them to the window sink, and offers two small helpers for
 * threads: a diagnostics line and a thread name. Payload building is separate from sending, so the
 * JSON can be had without a sink.
 */
#include "events.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace wyk::recap {

Json capture_health_payload(const std::string& channel, const std::string& state,
                            const std::optional<std::string>& detail, bool recoverable) {
    // Keys keep the order of these assignments, so moving a line changes the payload. A missing
    // detail is sent as null, not left out.
    Json j = Json::object();
    j["channel"] = channel;
    j["state"] = state;
    j["detail"] = detail ? Json(*detail) : Json(nullptr);
    j["recoverable"] = recoverable;
    return j;
}

Json stream_health_payload(const std::string& channel, const std::string& state, uint32_t attempt,
                           const std::optional<std::string>& detail) {
    Json j = Json::object();
    j["channel"] = channel;
    j["state"] = state;
    j["attempt"] = attempt;
    j["detail"] = detail ? Json(*detail) : Json(nullptr);
    return j;
}

namespace {
// Catches whatever the sink throws, since an exception leaving a capture thread's function would
// end the process.
void emit(const EventSink& sink, const char* event, const Json& payload) {
    if (!sink) return;
    try {
        sink(event, payload);
    } catch (...) {
    }
}
}  // namespace

void emit_app_event_capture_health(const EventSink& sink, const std::string& channel, const std::string& state,
                                   const std::optional<std::string>& detail, bool recoverable) {
    emit(sink, kCaptureHealthEvent, capture_health_payload(channel, state, detail, recoverable));
}

void emit_stream_health(const EventSink& sink, const std::string& channel, const std::string& state, uint32_t attempt,
                        const std::optional<std::string>& detail) {
    emit(sink, kStreamHealthEvent, stream_health_payload(channel, state, attempt, detail));
}

void diag(const std::string& line) {
    static std::mutex m;
    std::lock_guard l(m);
    // The newline is joined first so that text and line end go out in one write, under a lock
    // shared by all callers.
    std::string s = line + "\n";
    ssize_t r = ::write(2, s.data(), s.size());
    (void)r;
}

// A longer name would be refused by the call and leave the thread's name unchanged.
void set_thread_name(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace wyk::recap
