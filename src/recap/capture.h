// Meeting capture commands: one recording at a time, its state and its threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "events.h"
#include "platform/command_result.h"
#include "loopback.h"
#include "mic.h"
#include "streamer.h"

namespace wyk::recap {

using Result = wyk::CmdResult;

// What the capture needs of the shell.
struct CaptureEnv {
    std::optional<std::filesystem::path> app_data_dir;  // recordings go to <dir>/recordings
    std::function<uint16_t()> backend_port;
    std::function<std::string()> backend_token;
    EventSink emit;  // to every window
    // Sources and timings; empty means PulseAudio and the normal timings.
    std::shared_ptr<MicHost> mic_host;
    LoopbackOpener loopback_opener;
    MicTiming mic_timing;
    LoopbackTiming loopback_timing;
};

struct StartArgs {
    std::string meeting_id;
    std::optional<std::string> language;
    std::optional<std::string> mic_device_label;
    std::optional<bool> aec_enabled;  // absent = on
};

// The six command bodies.
Result start_meeting_capture(const StartArgs& args, const CaptureEnv& env);
// Runs the start on a thread of its own and hands its answer to `done` (on that thread).
void start_meeting_capture_async(StartArgs args, CaptureEnv env, std::function<void(Result)> done);
Result stop_meeting_capture();
Result pause_meeting_capture();
Result resume_meeting_capture();
Result retry_recap_capture(const std::string& channel);
Result capture_status();

// For the exit path: stops a running recording so its file is finalised (waits for a start in
// progress first).
void finalize_on_exit();

// Meeting ids name files: letters, digits, "-" and "_", 1 to 128 characters.
bool valid_meeting_id(const std::string& id);

// The status object with its keys in order.
Json capture_status_json(bool recording, bool paused, const std::optional<std::string>& meeting_id,
                         uint64_t duration_ms, const std::optional<std::string>& file_path);

}  // namespace wyk::recap
