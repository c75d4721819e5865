// A capture thread's one report of how its start went, waited for by the starter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace wyk::recap {

struct StartReport {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> error;  // set with done: the start failed

    // Only the first report counts.
    void send(std::optional<std::string> e) {
        {
            std::lock_guard l(m);
            if (done) return;
            done = true;
            error = std::move(e);
        }
        cv.notify_all();
    }

    // True once reported within `timeout`.
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock l(m);
        return cv.wait_for(l, timeout, [&] { return done; });
    }
};

}  // namespace wyk::recap
