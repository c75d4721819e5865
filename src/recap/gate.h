// Level gate of the system stream: keeps silence off the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace wyk::recap {

using Clock = std::chrono::steady_clock;

enum class GateReport { Nothing, Lowered, Restored };

struct LevelGate {
    explicit LevelGate(Clock::time_point now = Clock::now()) : window_start(now) {}

    Clock::duration hold = std::chrono::milliseconds(500);
    Clock::time_point window_start;
    std::optional<Clock::time_point> last_loud;
    std::optional<Clock::time_point> lowered_until;
    float base_threshold = 0.0031622776f;
    float threshold = 0.0031622776f;
    uint32_t quiet_chunks = 0;
    uint32_t window_chunks = 0;
    GateReport pending_report = GateReport::Nothing;
};

inline constexpr float kGateLowerFactor = 0.31622776f;

// Judges one non-empty block at `now`; true when it passes.
bool level_gate(LevelGate& gate, std::span<const int16_t> samples, Clock::time_point now = Clock::now());

// Root mean square of the block, each sample divided by 32767.
float block_level(std::span<const int16_t> samples);

}  // namespace wyk::recap
