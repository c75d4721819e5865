/*
 * Records a meeting: two workers capture the microphone and the system sound, a mixer thread
 * writes them to a WAV file, and two streamer threads send the sound on. Blocks travel through
 * channels from worker to mixer to streamer, and stopping follows the same direction. One
 * recording at a time lives in ACTIVE_CAPTURE; g_mutex guards it along with g_starting, which
 * holds the place while a start is under way. The slow work of starting and stopping is done
 * without that lock, so the other commands do not wait for it.
 */
#include "capture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "mixer.h"
#include "wav_writer.h"

namespace wyk::recap {

using namespace std::chrono;

namespace {

using CmdJson = std::decay_t<decltype(std::declval<const wyk::CmdResult&>().value())>;

// When a CmdResult holds another JSON type than Json, the value crosses over as text, dumped by
// one and parsed by the other.
Result ok_json(const Json& j) {
    if constexpr (std::is_same_v<CmdJson, Json>) {
        return Result::ok(j);
    } else {
        return Result::ok(CmdJson::parse(j.dump()));
    }
}

// Written by the mixer thread and read only after that thread is joined, so the plain fields need
// no lock.
struct MixerOutcome {
    std::optional<std::string> error;
    bool panicked = false;
};

// The two stream senders are copies of those given to the mixer. The streamers run until their
// channels close, so stop_pipeline releases these before it joins them.
struct CapturePipeline {
    BlockSender mic_stream_tx;
    BlockSender sys_stream_tx;
    std::vector<std::thread> streamers;  // microphone first
    std::optional<MicWorker> mic;
    std::optional<LoopbackWorker> loopback;
    std::thread mixer;
    std::shared_ptr<MixerOutcome> mixer_outcome;
};

// paused_at is set only during a pause, and paused_total_ms sums the pauses that have ended. The
// flags are shared pointers because other threads use them without taking g_mutex.
struct MeetingCapture {
    std::string meeting_id;
    std::filesystem::path file_path;
    steady_clock::time_point started_at;
    std::optional<steady_clock::time_point> paused_at;
    std::shared_ptr<std::atomic<bool>> paused_flag;
    std::shared_ptr<std::atomic<bool>> mic_retry;
    std::shared_ptr<std::atomic<bool>> system_retry;
    std::unique_ptr<CapturePipeline> pipeline;
    uint64_t paused_total_ms = 0;
};

std::mutex g_mutex;
std::condition_variable g_cv;
std::optional<MeetingCapture> ACTIVE_CAPTURE;
// True from the moment a start claims the place until start_meeting_capture returns, whether or
// not it worked, so a second start is refused while the first is still opening devices.
bool g_starting = false;

// A negative span gives 0, as the conversion to unsigned would otherwise turn it into a huge
// number. Fractions are cut: 1999 microseconds give 1.
uint64_t whole_ms(steady_clock::duration d) {
    if (d.count() < 0) return 0;
    return uint64_t(duration_cast<milliseconds>(d).count());
}
// Compares with the room that is left, so the sum itself cannot wrap; the result sticks at
// UINT64_MAX.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Recorded time: since the start, less the ended pauses; during a pause it is the value at the
// pause's start, so it stands exactly still.
uint64_t capture_duration_ms(const MeetingCapture& c, steady_clock::time_point now) {
    // With 2000 ms of ended pauses and a new pause begun 10000 ms after the start, this gives 8000
    // however late it is asked.
    const uint64_t elapsed = whole_ms((c.paused_at ? *c.paused_at : now) - c.started_at);
    return elapsed > c.paused_total_ms ? elapsed - c.paused_total_ms : 0;
}

// Takes no lock itself; the caller must hold g_mutex while it reads the recording.
Json status_of(const MeetingCapture& c) {
    return capture_status_json(true, c.paused_at.has_value(), c.meeting_id, capture_duration_ms(c, steady_clock::now()),
                               c.file_path.string());
}

// Stops every thread of a recording, in order; nullopt or the error text.
std::optional<std::string> stop_pipeline(std::unique_ptr<CapturePipeline> p) {
    // Both capture workers stop before the mixer is joined, because the mixer gets no other signal
    // to finish than the end of its inputs.
    if (p->mic) stop_mic_capture(*p->mic);
    p->mic.reset();
    if (p->loopback) stop_loopback_capture(*p->loopback);
    p->loopback.reset();
    std::optional<std::string> result;
    if (p->mixer.joinable()) p->mixer.join();
    // After a panic the streamers are detached, so the error returns without waiting for them.
    // They own their receivers, callbacks and URLs, and so need nothing from the pipeline that is
    // about to go.
    if (p->mixer_outcome->panicked) {
        p->mic_stream_tx.release();
        p->sys_stream_tx.release();
        for (auto& t : p->streamers) t.detach();
        return std::string("mixer thread panicked");
    }
    // An ordinary mixer error is kept for the end; the streamers are still closed and joined
    // first.
    if (p->mixer_outcome->error) result = "mixer: " + *p->mixer_outcome->error;
    p->mic_stream_tx.release();
    p->sys_stream_tx.release();
    // Destroying a std::thread that is still joinable ends the whole program, so each one is
    // joined here.
    for (auto& t : p->streamers)
        if (t.joinable()) t.join();
    return result;
}

// Wakes finalize_on_exit, which may be waiting for a start to end. The lock is let go first, so
// the woken thread does not run straight into it.
void finish_start() {
    {
        std::lock_guard l(g_mutex);
        g_starting = false;
    }
    g_cv.notify_all();
}

}  // namespace

// The id becomes a file name and part of the stream URLs. With dots and slashes ruled out, an id
// such as "../x" cannot lead out of the recordings folder. Comparing the ranges directly keeps the
// outcome independent of the locale.
bool valid_meeting_id(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// All five keys are present in every state, with null for an unknown id or path, so a reader need
// not test whether a key exists.
Json capture_status_json(bool recording, bool paused, const std::optional<std::string>& meeting_id,
                         uint64_t duration_ms, const std::optional<std::string>& file_path) {
    Json j = Json::object();
    j["recording"] = recording;
    j["paused"] = paused;
    j["meeting_id"] = meeting_id ? Json(*meeting_id) : Json(nullptr);
    j["duration_ms"] = duration_ms;
    j["file_path"] = file_path ? Json(*file_path) : Json(nullptr);
    return j;
}

Result start_meeting_capture(const StartArgs& args, const CaptureEnv& env) {
    {
        std::lock_guard l(g_mutex);
        // The test and the claim share one lock, so two starts at the same moment cannot both
        // pass.
        if (ACTIVE_CAPTURE || g_starting) return Result::err("recording already in progress");
        g_starting = true;
    }
    // Set up only after the place is claimed: a refused start has already returned and cannot
    // clear the flag of the one still running. From here on every return releases the claim.
    struct Guard {
        ~Guard() { finish_start(); }
    } guard;

    if (!valid_meeting_id(args.meeting_id)) return Result::err("invalid meeting id");
    if (!env.app_data_dir) return Result::err("APPDATA: application data folder is not known");
    const auto folder = *env.app_data_dir / "recordings";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Result::err("mkdir recordings: " + ec.message());
    // Replaces the mode even when the folder already existed, so recordings are kept to the owner
    // whatever the earlier permissions or the umask.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) return Result::err("chmod recordings: " + ec.message());
    const std::string name = args.meeting_id + ".wav";
    auto created = WavWriter::create(folder, name);
    if (auto* e = std::get_if<std::string>(&created)) return Result::err("wav create: " + *e);
    auto writer = std::move(std::get<0>(created));
    const auto file_path = folder / name;

    auto [mic_tx, mic_rx] = BlockChannel::make();
    auto [sys_tx, sys_rx] = BlockChannel::make();

    auto mic =
        start_mic_capture(48000, std::move(mic_tx), env.emit, args.mic_device_label, env.mic_host, env.mic_timing);
    if (auto* e = std::get_if<std::string>(&mic)) return Result::err(*e);
    auto loop = start_loopback_capture(48000, std::move(sys_tx), env.emit, env.loopback_opener, env.loopback_timing);
    if (auto* e = std::get_if<std::string>(&loop)) return Result::err(*e);  // the mic worker stops

    auto pipeline = std::make_unique<CapturePipeline>();
    pipeline->mic.emplace(std::move(std::get<0>(mic)));
    pipeline->loopback.emplace(std::move(std::get<0>(loop)));
    auto mic_retry = pipeline->mic->retry_flag();
    auto system_retry = pipeline->loopback->retry_flag();
    // Port and token are asked for once per recording; the URLs built from them serve both
    // streamers until it ends.
    const uint16_t port = env.backend_port ? env.backend_port() : 18741;
    const std::string token = env.backend_token ? env.backend_token() : std::string();

    auto [mic_stream_tx, mic_stream_rx] = BlockChannel::make();
    auto [sys_stream_tx, sys_stream_rx] = BlockChannel::make();
    const auto mic_url = recap_stream_url(port, "mic", args.meeting_id, args.language, token);
    const auto sys_url = recap_stream_url(port, "system", args.meeting_id, args.language, token);

    auto paused_flag = std::make_shared<std::atomic<bool>>(false);
    try {
        pipeline->streamers.emplace_back([rx = std::move(mic_stream_rx), emit = env.emit, mic_url]() mutable {
            mic_stream_thread(std::move(rx), std::move(emit), mic_url);
        });
        pipeline->streamers.emplace_back([rx = std::move(sys_stream_rx), emit = env.emit, sys_url]() mutable {
            system_stream_thread(std::move(rx), std::move(emit), sys_url);
        });
        MixerInputs in;
        in.mic_rx = std::move(mic_rx);
        in.sys_rx = std::move(sys_rx);
        in.mic_stream = mic_stream_tx;
        in.sys_stream = sys_stream_tx;
        in.emit = env.emit;
        in.writer = std::move(writer);
        in.paused = paused_flag;
        in.aec_wanted = args.aec_enabled.value_or(true);
        auto mic_shared = pipeline->mic->shared();
        auto sys_shared = pipeline->loopback->shared();
        // The shared states are held by shared pointer, so the mixer can still ask after the
        // workers are gone. The division turns microseconds into whole milliseconds: 25400 - 10000
        // gives 15.
        in.source_latency_diff_ms = [mic_shared, sys_shared] {
            return int((mic_shared->latency_us.load() - sys_shared->latency_us.load()) / 1000);
        };
        auto outcome = std::make_shared<MixerOutcome>();
        pipeline->mixer_outcome = outcome;
        // An exception that left the thread function would end the program, so it is caught and
        // kept for stop_pipeline to report.
        pipeline->mixer = std::thread([in = std::move(in), outcome]() mutable {
            try {
                outcome->error = capture_mixer_thread(std::move(in));
            } catch (...) {
                outcome->panicked = true;
            }
        });
    } catch (const std::system_error& e) {
        // Undo: the streamers end once their channels close.
        pipeline->mic.reset();
        pipeline->loopback.reset();
        // Leaving the try block has already destroyed the mixer's copies of these senders, so
        // releasing the last ones lets the joins below return.
        mic_stream_tx.release();
        sys_stream_tx.release();
        for (auto& t : pipeline->streamers) t.join();
        return Result::err(std::string("thread start: ") + e.what());
    }
    pipeline->mic_stream_tx = std::move(mic_stream_tx);
    pipeline->sys_stream_tx = std::move(sys_stream_tx);

    MeetingCapture cap;
    cap.meeting_id = args.meeting_id;
    cap.file_path = file_path;
    cap.paused_flag = paused_flag;
    cap.mic_retry = mic_retry;
    cap.system_retry = system_retry;
    cap.pipeline = std::move(pipeline);
    // The clock starts once devices and threads are up, so the time spent opening them is not
    // counted and the status returned here says 0.
    cap.started_at = steady_clock::now();
    Json status = capture_status_json(true, false, cap.meeting_id, 0, file_path.string());
    {
        // Published last, so the other commands see either no recording or a complete one.
        std::lock_guard l(g_mutex);
        ACTIVE_CAPTURE.emplace(std::move(cap));
    }
    return ok_json(status);
}

void start_meeting_capture_async(StartArgs args, CaptureEnv env, std::function<void(Result)> done) {
    try {
        // The detached thread can outlive the caller, so it owns everything it uses. The callback
        // gets the result on this new thread, not on the caller's.
        std::thread([args = std::move(args), env = std::move(env), done = std::move(done)] {
            set_thread_name("recap-start");
            Result r = start_meeting_capture(args, env);
            if (done) done(std::move(r));
        }).detach();
    } catch (const std::system_error& e) {
        if (done) done(Result::err(std::string("thread start: ") + e.what()));
    }
}

Result stop_meeting_capture() {
    std::optional<MeetingCapture> cap;
    {
        std::lock_guard l(g_mutex);
        // Takes the recording out under the lock and stops it outside, so a status request need
        // not wait for the joins and a second stop finds nothing to do.
        cap.swap(ACTIVE_CAPTURE);
    }
    if (!cap) return Result::err("no recording in progress");
    // Measured before the threads are joined, so the time taken to stop is not counted.
    const uint64_t duration = capture_duration_ms(*cap, steady_clock::now());
    cap->paused_flag->store(false);
    // The path goes into the error text so that the caller can still find the file after a failed
    // stop.
    if (auto e = stop_pipeline(std::move(cap->pipeline)))
        return Result::err(*e + " (file_path: " + cap->file_path.string() + ")");
    return ok_json(capture_status_json(false, false, cap->meeting_id, duration, cap->file_path.string()));
}

Result pause_meeting_capture() {
    std::lock_guard l(g_mutex);
    if (!ACTIVE_CAPTURE) return Result::err("no recording in progress");
    if (ACTIVE_CAPTURE->paused_at) return Result::err("recording is already paused");
    ACTIVE_CAPTURE->paused_flag->store(true);
    ACTIVE_CAPTURE->paused_at = steady_clock::now();
    return ok_json(status_of(*ACTIVE_CAPTURE));
}

Result resume_meeting_capture() {
    std::lock_guard l(g_mutex);
    if (!ACTIVE_CAPTURE) return Result::err("no recording in progress");
    auto at = ACTIVE_CAPTURE->paused_at;
    ACTIVE_CAPTURE->paused_at.reset();
    if (!at) return Result::err("recording is not paused");
    // Adds the pause that just ended: 500 ms from before and 1500 ms now make 2000, which
    // capture_duration_ms then takes off.
    ACTIVE_CAPTURE->paused_total_ms = sat_add(ACTIVE_CAPTURE->paused_total_ms, whole_ms(steady_clock::now() - *at));
    ACTIVE_CAPTURE->paused_flag->store(false);
    return ok_json(status_of(*ACTIVE_CAPTURE));
}

// Raises a flag for the worker and returns at once, so success means that the request was noted,
// not that the device is back.
Result retry_recap_capture(const std::string& channel) {
    std::lock_guard l(g_mutex);
    if (!ACTIVE_CAPTURE) return Result::err("no recording in progress");
    if (channel == "mic") {
        ACTIVE_CAPTURE->mic_retry->store(true);
    } else if (channel == "system") {
        ACTIVE_CAPTURE->system_retry->store(true);
    } else {
        return Result::err("unknown channel: " + channel);
    }
    return Result::ok(nullptr);
}

// Having no recording is an ordinary answer here, with nulls for id and path, while pause, resume
// and stop report it as an error.
Result capture_status() {
    std::lock_guard l(g_mutex);
    if (!ACTIVE_CAPTURE) return ok_json(capture_status_json(false, false, std::nullopt, 0, std::nullopt));
    return ok_json(status_of(*ACTIVE_CAPTURE));
}

void finalize_on_exit() {
    {
        std::unique_lock l(g_mutex);
        // A start sets ACTIVE_CAPTURE before it clears g_starting, so a recording that was just
        // beginning is seen once this wait ends. After 15 seconds it goes on with whatever is
        // there.
        g_cv.wait_for(l, seconds(15), [] { return !g_starting; });
        if (!ACTIVE_CAPTURE) return;
    }
    // Called after the block has released g_mutex, because stop_meeting_capture locks it again and
    // would deadlock.
    auto r = stop_meeting_capture();
    if (!r.is_ok()) diag("[recap] stop at exit: " + r.error());
}

}  // namespace wyk::recap
