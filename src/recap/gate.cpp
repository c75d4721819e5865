/*
 * Decides block by block whether audio is loud enough to pass, and lowers its threshold for a
 * while when nearly everything is quiet. All state lives in the caller's LevelGate, without a
 * lock.
 */
#include "gate.h"

#include <cmath>

namespace wyk::recap {

namespace {
// Clamped at zero in case `now` is earlier than the stored time.
Clock::duration since(Clock::time_point now, Clock::time_point then) {
    return now > then ? now - then : Clock::duration::zero();
}
uint32_t sat_inc(uint32_t v) { return v == UINT32_MAX ? v : v + 1; }
}  // namespace

float block_level(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double acc = 0.0;
    for (int16_t s : samples) {
        const double x = double(s) / 32767.0;
        acc += x * x;
    }
    return static_cast<float>(std::sqrt(acc / double(samples.size())));
}

bool level_gate(LevelGate& g, std::span<const int16_t> samples, Clock::time_point now) {
    using namespace std::chrono;
    bool lowering_allowed = true;
    if (g.lowered_until) {
        if (now >= *g.lowered_until) {
            g.lowered_until.reset();
            g.threshold = g.base_threshold;
            g.pending_report = GateReport::Restored;
        } else {
            lowering_allowed = false;
        }
    }
    if (since(now, g.window_start) >= seconds(10)) {
        // Judges the blocks before this one: 90 quiet of 100 lowers the threshold from about
        // 0.00316 to 0.001 for 30 seconds. If a lowering ends in this same call, a new one may
        // follow, and its report replaces Restored.
        if (lowering_allowed && g.window_chunks != 0 && float(g.quiet_chunks) / float(g.window_chunks) >= 0.9f) {
            g.threshold = g.base_threshold * kGateLowerFactor;
            g.lowered_until = now + seconds(30);
            g.pending_report = GateReport::Lowered;
        }
        g.window_start = now;
        g.quiet_chunks = 0;
        g.window_chunks = 0;
    }
    const float level = block_level(samples);
    g.window_chunks = sat_inc(g.window_chunks);
    if (level >= g.threshold) {
        g.last_loud = now;
        return true;
    }
    g.quiet_chunks = sat_inc(g.quiet_chunks);
    if (!g.last_loud) return false;
    // Quiet blocks still pass shortly after a loud one, so word endings are kept.
    return since(now, *g.last_loud) < g.hold;
}

}  // namespace wyk::recap
