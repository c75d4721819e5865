/*
 * Gives tests a throwaway folder, a thread-safe record of events and small readers for binary and
 * WAV files. Code under test may call the sink from its own threads, while the test thread waits
 * on the same list through the condition variable. One mutex guards that list, and dumps hands out
 * copies.
 */
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "events.h"

namespace wyk::recap::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/wyk-recap-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Collects events from any thread.
struct EventLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Json>> events;
    // The sink captures this, so the log must outlive every thread that may still call it.
    EventSink sink() {
        return [this](const std::string& e, const Json& p) {
            {
                std::lock_guard l(m);
                events.emplace_back(e, p);
            }
            cv.notify_all();
        };
    }
    std::vector<std::string> dumps(const std::string& event, const std::string& channel = "") {
        std::lock_guard l(m);
        std::vector<std::string> out;
        for (auto& [e, p] : events)
            if (e == event && (channel.empty() || p["channel"] == channel)) out.push_back(p.dump());
        return out;
    }
    // Waits until `pred(events)` holds.
    template <typename Pred>
    bool wait_for(std::chrono::milliseconds timeout, Pred pred) {
        // pred runs with m held, and the mutex is not recursive: a pred that called dumps or count
        // would lock up. count_in takes no lock and can be used there.
        std::unique_lock l(m);
        return cv.wait_for(l, timeout, [&] { return pred(events); });
    }
    static size_t count_in(const std::vector<std::pair<std::string, Json>>& evs, const std::string& event,
                           const std::string& channel, const std::string& state) {
        size_t n = 0;
        for (auto& [e, p] : evs)
            if (e == event && p["channel"] == channel && p["state"] == state) ++n;
        return n;
    }
    size_t count(const std::string& event, const std::string& channel, const std::string& state) {
        std::lock_guard l(m);
        return count_in(events, event, channel, state);
    }
};

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty vector, so callers notice it by the size.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
// Little-endian, so the bytes 0A 00 00 00 give 10. The caller makes sure that b holds off + 4
// bytes.
inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    return uint32_t(b[off]) | (uint32_t(b[off + 1]) << 8) | (uint32_t(b[off + 2]) << 16) | (uint32_t(b[off + 3]) << 24);
}
inline std::vector<int16_t> wav_samples(const std::vector<uint8_t>& b) {
    std::vector<int16_t> out;
    // Samples start after the 44-byte header, and a lone last byte is skipped. The bytes FE FF
    // give 0xFFFE, which is -2.
    for (size_t i = 44; i + 1 < b.size(); i += 2) out.push_back(int16_t(b[i] | (b[i + 1] << 8)));
    return out;
}

}  // namespace wyk::recap::test
