// Health events sent to every window while a recording runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace wyk::recap {

// A value or an error text.
template <typename T>
using Expected = std::variant<T, std::string>;

// Payloads keep their keys in the documented order.
using Json = nlohmann::ordered_json;

// Sends an event to every window.
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

inline constexpr const char* kCaptureHealthEvent = "recap-capture-health";
inline constexpr const char* kStreamHealthEvent = "recap-stream-health";

Json capture_health_payload(const std::string& channel, const std::string& state,
                            const std::optional<std::string>& detail, bool recoverable);
Json stream_health_payload(const std::string& channel, const std::string& state, uint32_t attempt,
                           const std::optional<std::string>& detail);

// Emission failures are dropped.
void emit_app_event_capture_health(const EventSink& sink, const std::string& channel, const std::string& state,
                                   const std::optional<std::string>& detail, bool recoverable);
void emit_stream_health(const EventSink& sink, const std::string& channel, const std::string& state, uint32_t attempt,
                        const std::optional<std::string>& detail);

// One diagnostics line on standard error.
void diag(const std::string& line);

// Names the calling thread (cut to the 15 characters Linux keeps).
void set_thread_name(const std::string& name);

}  // namespace wyk::recap
