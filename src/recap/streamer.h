// Live stream of one capture channel to the backend over a WebSocket, with a bounded queue,
// pings, reconnection with back-off and health events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "channel.h"
#include "events.h"

namespace wyk::recap {

struct StreamerTiming {
    std::chrono::milliseconds recv_wait{2000};
    std::chrono::milliseconds heartbeat{1500};
    std::chrono::milliseconds io_timeout{2000};  // connect + handshake, each write
    std::chrono::milliseconds backoff_base{250};
    std::chrono::milliseconds backoff_max{30000};
};

inline constexpr size_t kQueueCapSamples = 48000;
inline constexpr size_t kMaxMessageSamples = 2880;

std::string percent_encode_component(const std::string& text);

// "ws://127.0.0.1:{port}/ws/recap/{mic|system}?recap_id={id}[&language={lang}][&token={token}]"
std::string recap_stream_url(uint16_t port, const std::string& channel_path, const std::string& recap_id,
                             const std::optional<std::string>& language, const std::string& token);

// Runs until the channel is closed and drained. `channel` is "mic" or "system".
void run_recap_stream(const std::string& channel, const std::string& url, BlockReceiver rx, EventSink emit,
                      StreamerTiming timing = {});

void mic_stream_thread(BlockReceiver rx, EventSink emit, std::string url);
void system_stream_thread(BlockReceiver rx, EventSink emit, std::string url);

}  // namespace wyk::recap
