// Fake audio sources for tests of the capture workers and commands.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "loopback.h"
#include "mic.h"

namespace wyk::recap::test {

// Holds the n-th call of something (n = hold_at, counted from 1) until released.
struct CallHold {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    int hold_at = 0;
    bool released = false;
    // Counts the call and wakes wait_held before it may block; the wait gives up the mutex, so
    // release() can get in. With hold_at at 0 nothing is held, since calls is at least 1 here. A
    // release() made before the n-th call lets that call straight through.
    void arrive() {
        std::unique_lock l(m);
        ++calls;
        cv.notify_all();
        if (calls == hold_at) cv.wait(l, [&] { return released; });
    }
    // Returns false on timeout. It tells that the n-th call has arrived, not that it is still
    // blocked: calls never falls, so the answer stays true after release().
    bool wait_held(std::chrono::milliseconds timeout) {
        std::unique_lock l(m);
        return cv.wait_for(l, timeout, [&] { return calls >= hold_at; });
    }
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
};

// A failure-window clock that stands still until a test moves it.
struct ManualClock {
    // Shared with the closures from clock(), which therefore stay valid and follow advance() even
    // if this object is copied or destroyed.
    std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
    WindowClock clock() const {
        return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// A microphone stream that calls back every 10 ms from its own thread while `feeding` is set.
class FakeMicStream final : public MicHost::Stream {
public:
    FakeMicStream(MicHost::Config cfg, MicHost::I16Callback i16, MicHost::F32Callback f32,
                  std::shared_ptr<std::atomic<bool>> feeding, std::vector<float> buffer)
        : cfg_(cfg),
          i16_(std::move(i16)),
          f32_(std::move(f32)),
          feeding_(std::move(feeding)),
          buffer_(std::move(buffer)) {}
    // The thread uses this object's members, so it must be joined before they go. The join waits
    // for a running callback and the 10 ms sleep, and so must not happen on the callback thread
    // itself. Without a play() there is nothing to join.
    ~FakeMicStream() override {
        stop_ = true;
        if (th_.joinable()) th_.join();
    }
    // Call it once per stream: assigning over a running std::thread would terminate the program.
    std::optional<std::string> play() override {
        th_ = std::thread([this] {
            while (!stop_) {
                // With the flag cleared the thread keeps running but delivers nothing, which looks
                // like a stalled device, not a failed one.
                if (feeding_->load()) {
                    if (cfg_.format == MicHost::Format::I16) {
                        std::vector<int16_t> v;
                        // The values are cast, not scaled: for I16 the buffer holds raw sample
                        // values, and the default 0.25 becomes 0.
                        for (float f : buffer_) v.push_back(int16_t(f));
                        i16_(v);
                    } else {
                        f32_(buffer_);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return std::nullopt;
    }

private:
    MicHost::Config cfg_;
    MicHost::I16Callback i16_;
    MicHost::F32Callback f32_;
    std::shared_ptr<std::atomic<bool>> feeding_;
    std::vector<float> buffer_;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

class FakeMicHost final : public MicHost {
public:
    std::vector<Device> devices{
        {"dev-a", std::string("Desk Mic")}, {"dev-b", std::nullopt}, {"dev-c", std::string("Headset")}};
    std::optional<Device> default_device = Device{"dev-default", std::string("Default Mic")};
    Config config{Format::F32, "F32", 1, 48000};
    std::vector<float> buffer = std::vector<float>(480, 0.25f);  // one callback's samples
    // Every stream built here shares this flag, so it also acts on streams already playing. The
    // buffer is copied into each stream, so a change to it reaches only later ones.
    std::shared_ptr<std::atomic<bool>> feeding = std::make_shared<std::atomic<bool>>(true);
    std::atomic<int> builds{0};
    std::atomic<int> failing_builds{0};  // this many next builds fail
    CallHold hold;                       // counts builds, the first one included
    std::mutex m;
    // Ids of the devices whose build succeeded, in order; guarded by m.
    std::vector<std::string> built_on;

    Expected<std::vector<Device>> input_devices() override { return devices; }
    std::optional<Device> default_input_device() override { return default_device; }
    Expected<Config> default_config(const Device&) override { return config; }
    Expected<std::unique_ptr<Stream>> build_stream(const Device& d, const Config& c, I16Callback i16, F32Callback f32,
                                                   ErrorCallback) override {
        // Comes before the counter and the failure check, so a held build is not yet in builds,
        // and a test can still set failing_builds to decide its outcome.
        hold.arrive();
        ++builds;
        // With failing_builds at 2, two attempts fail and the third succeeds: builds is 3 and
        // built_on has one entry.
        if (failing_builds.load() > 0) {
            --failing_builds;
            return std::string("device busy");
        }
        {
            std::lock_guard l(m);
            built_on.push_back(d.id);
        }
        return std::unique_ptr<Stream>(new FakeMicStream(c, i16, f32, feeding, buffer));
    }
};

// Loopback clients handed out in order by an opener; each delivers `packet` every turn.
struct FakeLoopback {
    struct Shared {
        std::mutex m;
        // Two channels of 32-bit floats give frames of 8 bytes, the layout set_packet_f32_stereo
        // writes.
        LoopbackFormat fmt{2, 8, 48000, 32, SampleType::Float};
        std::vector<uint8_t> packet;
        std::deque<std::optional<std::string>> open_results;  // errors to answer, nullopt = success
        std::atomic<bool> fail_reads{false};
        std::atomic<int> opens{0};
        std::chrono::milliseconds open_delay{0};
        CallHold hold;  // counts opens, the first one included
    };
    std::shared_ptr<Shared> s = std::make_shared<Shared>();

    class Client final : public LoopbackClient {
    public:
        explicit Client(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        LoopbackFormat format() const override { return s_->fmt; }
        std::optional<std::string> start_stream() override { return std::nullopt; }
        void stop_stream() override {}
        // Hands out one packet, then nothing until wait_event sets ready_ again, so a caller that
        // reads until the queue stops growing comes to an end. The first read needs no wait.
        // ready_ is a plain bool, so both methods belong on one thread.
        std::optional<std::string> read_packet(std::deque<uint8_t>& q) override {
            if (s_->fail_reads.load()) return std::string("device invalidated");
            if (!ready_) return std::nullopt;
            ready_ = false;
            std::lock_guard l(s_->m);
            q.insert(q.end(), s_->packet.begin(), s_->packet.end());
            return std::nullopt;
        }
        // Ignores the timeout and always signals after 10 ms, so packets arrive at a steady pace.
        void wait_event(std::chrono::milliseconds) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ready_ = true;
        }

    private:
        std::shared_ptr<Shared> s_;
        bool ready_ = true;
    };

    LoopbackOpener opener() {
        auto sh = s;
        return [sh]() -> Expected<std::unique_ptr<LoopbackClient>> {
            // Counted before the hold, so unlike FakeMicHost's builds, a held open is already
            // included.
            ++sh->opens;
            sh->hold.arrive();
            std::this_thread::sleep_for(sh->open_delay);
            std::optional<std::string> r;
            {
                std::lock_guard l(sh->m);
                if (!sh->open_results.empty()) {
                    r = sh->open_results.front();
                    sh->open_results.pop_front();
                }
            }
            // Empty both for a queued success and for a used-up queue, so opens succeed once the
            // listed results are spent.
            if (r) return *r;
            return std::unique_ptr<LoopbackClient>(new Client(sh));
        };
    }
    // Interleaves left and right at 4 bytes each: 480 frames make 3840 bytes. The lock allows a
    // swap while a client is reading.
    void set_packet_f32_stereo(size_t frames, float l, float r) {
        std::vector<float> f;
        for (size_t i = 0; i < frames; ++i) {
            f.push_back(l);
            f.push_back(r);
        }
        std::lock_guard lk(s->m);
        s->packet.assign(reinterpret_cast<uint8_t*>(f.data()), reinterpret_cast<uint8_t*>(f.data()) + f.size() * 4);
    }
};

inline MicTiming fast_mic_timing() {
    using std::chrono::milliseconds;
    MicTiming t;
    t.start_timeout = milliseconds(2000);
    t.turn = milliseconds(40);
    // Leaves room for about twenty of the fake stream's 10 ms callbacks, so a fed stream is not
    // taken for a stalled one.
    t.stall_after = milliseconds(200);
    t.backoff_base = milliseconds(40);
    t.backoff_max = milliseconds(640);
    t.backoff_slice = milliseconds(40);
    t.failure_window = milliseconds(60000);
    return t;
}

inline LoopbackTiming fast_loopback_timing() {
    using std::chrono::milliseconds;
    LoopbackTiming t;
    t.start_timeout = milliseconds(1000);
    t.event_wait = milliseconds(20);
    t.backoff_base = milliseconds(40);
    t.backoff_max = milliseconds(640);
    t.backoff_slice = milliseconds(10);
    // Far longer than the other times, so that a test can cross it with ManualClock instead of
    // waiting.
    t.failure_window = milliseconds(60000);
    return t;
}

}  // namespace wyk::recap::test
