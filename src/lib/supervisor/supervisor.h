#pragma once
// The backend supervisor: launches the local backend, waits until it listens, watches and restarts it,
// kills it at exit; plus the shell commands about its health files.
#include "framework/app_handle.h"
#include "platform/command_result.h"
#include "lib/state.h"
#include "platform/process_child.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyk {

// ---- entry points used by the setup step, the exit path and the command table ----

// Frees the port from a stale earlier instance of our backend; leaves any other program alone.
void reclaim_port(uint16_t port);
// Kills the tracked backend's process group and reaps it; does nothing when none is tracked.
void kill_backend(const std::string& reason);
// Body of the detached start thread: one launch, one readiness wait.
void backend_start_thread(fw::AppHandle& app, uint16_t port, OptPath resource_dir, OptPath app_data_dir);
// Starts the watchdog on a detached thread.
void spawn_backend_watchdog(uint16_t port, fw::AppHandle& app);

CmdResult read_backend_startup_error(fw::AppHandle& app);
CmdResult append_probe_history(fw::AppHandle& app, const std::string& line);
CmdResult export_diagnostics(fw::AppHandle& app);
void clear_webview_storage(fw::AppHandle& app, std::function<void(CmdResult)> done);

// ---- the pieces behind them ----

// The backend this instance tracks (set right after each launch, cleared only by kill_backend) and
// the children assigned to the kill-with-the-shell group ("job").
extern Guarded<std::optional<uint32_t>> BACKEND_PID;
extern Guarded<std::vector<std::shared_ptr<platform::ChildProcess>>> BACKEND_JOB;

struct ReadinessTimings {
    int attempts = 60;
    std::chrono::milliseconds connect_timeout{500};
    std::chrono::milliseconds pause{500};
};

struct WatchdogTimings {
    std::chrono::milliseconds first_wait{30000};
    std::chrono::milliseconds probe_interval{15000};
    std::chrono::milliseconds slow_probe_interval{60000};  // after 3 failed restarts in a row
    uint32_t failure_threshold = 8;
    std::chrono::milliseconds probe_connect_timeout{20000};
    ReadinessTimings readiness;
};

// The environment variable that names the development backend (an absolute path to the stand-in).
inline constexpr const char* kDevBackendVar = "WYK_DEV_BACKEND";

// Starts the backend (bundled binary, or the development command); null when none started.
std::shared_ptr<platform::ChildProcess> spawn_backend(uint16_t port, const OptPath& resource_dir,
                                                      const OptPath& app_data_dir);
// Puts a started child into the job that dies with the shell.
void assign_to_job_object(const std::shared_ptr<platform::ChildProcess>& child);

// True once 127.0.0.1:port accepts a connection and every listener on it belongs to the process
// group `expected_pgid` (0: no child of ours, so nothing counts). A foreign listener ends the wait
// at once and is reported.
bool wait_for_backend(uint16_t port, pid_t expected_pgid, const ReadinessTimings& timings = {});
bool probe_backend(uint16_t port, std::chrono::milliseconds connect_timeout = std::chrono::seconds(20));
bool restart_backend(uint16_t port, const ReadinessTimings& timings = {});
void watchdog_log(const std::string& message);
void backend_watchdog_thread(uint16_t port, fw::AppHandle& app, const WatchdogTimings& timings = {});
void spawn_backend_watchdog(uint16_t port, fw::AppHandle& app, const WatchdogTimings& timings);
void backend_start_thread(fw::AppHandle& app, uint16_t port, OptPath resource_dir, OptPath app_data_dir,
                          const ReadinessTimings& timings);

// Whether an executable path (as /proc/PID/exe shows it) is our backend: the bundled one in the
// resource folder (or beside this executable) or the development backend named by kDevBackendVar.
bool is_our_backend_executable(const std::string& exe);

}  // namespace wyk
