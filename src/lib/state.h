/*
 * Guards each value with a lock held for one call: get copies it out, set replaces it, and with
 * runs a function on it in place.
 */
#pragma once
// Process-wide values of the shell, each behind its own mutex.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

namespace wyk {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mu_);
        value_ = std::move(v);
    }
    // Use this for read-modify-write, as another thread can slip between get and set. fn must not
    // call back into the same object: the mutex is not recursive.
    template <typename F>
    auto with(F&& fn) {
        std::lock_guard lock(mu_);
        return fn(value_);
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

using OptPath = std::optional<std::filesystem::path>;

constexpr uint16_t kBackendPort = 18741;

extern Guarded<uint16_t> BACKEND_PORT;
extern Guarded<bool> SHUTTING_DOWN;
extern Guarded<OptPath> RESOURCE_DIR;
extern Guarded<OptPath> APP_DATA_DIR;

}  // namespace wyk
