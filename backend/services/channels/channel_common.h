#pragma once
// What the messaging channels share: their state in the store, their secrets, the one-time link code, waits
// that a stop cuts short, growing retry delays, and long answers cut to a platform's size.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app.h"

namespace wyk::backend::channels {

// The channel's state ("connector:<name>" in the store); {} when none.
json load_state(App& app, const std::string& name);
void save_state(App& app, const std::string& name, const json& state);
// Reads, changes and writes the state in one store transaction; answers the new state.
json change_state(App& app, const std::string& name, const std::function<void(json&)>& change);

// A token or password in connector-secrets.json; "" when none.
std::string load_secret(App& app, const std::string& key);
// Stores (or, with nullptr, removes) it; HttpError 500 when the file cannot be written.
void save_secret(App& app, const std::string& key, const std::string* value);

// The text with every occurrence of the secret replaced, for what is shown or logged.
std::string without(std::string text, const std::string& secret);

// A one-time link code, as "ABCD-2345": spent by the right message and replaced after ten minutes. Each
// sender has five tries at a code (only messages shaped like one count), so strangers guessing cannot spend
// the owner's. Not thread-safe: its owner locks.
class LinkCode {
public:
    const std::string& current();
    // Whether the message from that sender is the code (blanks around it and letter case do not count).
    bool matches(std::string_view text, const std::string& sender);
    void clear() { code_.clear(); }

private:
    bool spent() const;
    std::string code_;
    int64_t expires_ = 0;
    std::unordered_map<std::string, int> tries_;  // wrong tries per sender, for the current code
};

// Who got the short refusal lately: each sender at most once an hour, and at most a few a minute in all, so
// strangers writing cannot keep the bot sending (nor earn it the platform's rate limits). Thread-safe.
class Refusals {
public:
    // Whether to refuse this sender now (and it is noted as refused); `now` in seconds.
    bool allow(const std::string& sender, int64_t now);
    bool allow(const std::string& sender);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, int64_t> last_;  // sender -> when refused (seconds)
    std::deque<int64_t> recent_;                     // the refusals of the last minute
};

// A worker's stop signal and the waits it cuts short.
class Stopper {
public:
    // False once stop() was called (at once or at the end of the wait).
    bool wait(std::chrono::milliseconds how_long);
    bool stopped() const;
    void stop();
    // Ends the current wait early without stopping (new work came).
    void wake();
    std::function<bool()> as_check() const {
        return [this] { return stopped(); };
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    bool woken_ = false;
};

// Delays between retries: 1 s doubling up to a minute; reset once the service answers again.
class Backoff {
public:
    std::chrono::seconds next();
    void reset() { step_ = 0; }

private:
    int step_ = 0;
};

// The text cut into pieces of at most `max_units` UTF-16 code units (how the platforms count a message's
// length), at a paragraph, line or word break where one comes late enough, never inside a character.
std::vector<std::string> split_message(std::string_view text, size_t max_units);

}  // namespace wyk::backend::channels
