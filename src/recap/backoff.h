// Growing retry delays shared by the capture workers and the streamers.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace wyk::recap {

// The monotonic clock that failure windows are measured on; empty means the steady clock.
using WindowClock = std::function<std::chrono::steady_clock::time_point()>;

inline std::chrono::steady_clock::time_point window_now(const WindowClock& clock) {
    return clock ? clock() : std::chrono::steady_clock::now();
}

// The delay before attempt `step`: `base` doubled per step after the first, at most `max`.
inline std::chrono::milliseconds backoff_delay(uint32_t step, std::chrono::milliseconds base,
                                               std::chrono::milliseconds max) {
    const uint32_t e = std::min<uint32_t>(step == 0 ? 0 : step - 1, 7);
    return std::min<std::chrono::milliseconds>(base * (1u << e), max);
}

// Waits out `delay` in slices: false when `running` drops, true at the deadline or once `retry`
// (when given) is set.
inline bool backoff_wait(std::chrono::milliseconds delay, const std::atomic<bool>& running,
                         const std::atomic<bool>* retry, std::chrono::milliseconds slice) {
    using std::chrono::steady_clock;
    const auto deadline = steady_clock::now() + delay;
    for (;;) {
        const auto now = steady_clock::now();
        if (now >= deadline) return true;
        if (!running.load()) return false;
        if (retry && retry->load()) return true;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, slice));
    }
}

}  // namespace wyk::recap
