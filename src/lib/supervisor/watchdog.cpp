// The start thread, the readiness wait, the probe, the restart and the watchdog.
#include "backend_env.h"
#include "lib/log.h"
#include "platform/port_owner.h"
#include "supervisor.h"
#include "supervisor_internal.h"

#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wyk {
namespace {

// Lets our child finish failing first, so its own start-up error does not replace ours.
void wait_child_exit(pid_t pgid, std::chrono::milliseconds limit) {
    // The start thread passes 0 when the spawn failed, so there is no child to wait for.
    if (pgid <= 0) return;
    // The group id is looked up as a pid, which finds the child only when it leads its own process
    // group.
    auto child = job_child(static_cast<uint32_t>(pgid));
    if (!child) return;
    // The steady clock keeps the limit right when the wall clock is changed. A child still running
    // at the deadline is left running.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (child->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
}

// The console line comes at once, but the file is written only after the wait, so that it is the
// last word on why the start failed. Without a data directory the console line is the only report.
void report_foreign_listener(uint16_t port, pid_t pgid, const std::string& holders) {
    const std::string p = std::to_string(port);
    write_stderr_line("[WYK] Port " + p + " is held by another program (" + holders +
                      ") — not our backend; nothing is sent to it");
    wait_child_exit(pgid, 2s);
    if (auto ad = APP_DATA_DIR.get()) {
        std::error_code ec;
        // An error here is dropped because the write below is tried in either case.
        fs::create_directories(*ad, ec);
        (void)write_file_atomic(*ad / "startup_error.txt",
                                "Port " + p + " is in use by another program (" + holders +
                                    "), so the WYK backend cannot start. WYK left that program running: close it "
                                    "and restart WYK.\n");
    }
}

}  // namespace

// Searches the job list inside BACKEND_JOB.with and hands back a shared pointer, so the child
// object stays valid for the caller even if the job drops it meanwhile. Null means that no child
// in the job has this pid.
std::shared_ptr<platform::ChildProcess> job_child(uint32_t pid) {
    return BACKEND_JOB.with([&](auto& job) -> std::shared_ptr<platform::ChildProcess> {
        for (auto& c : job)
            if (static_cast<uint32_t>(c->pid()) == pid) return c;
        return nullptr;
    });
}

// Ours needs a complete lookup, at least one owner, and every owner in group pgid. With pgid 100
// and owners in groups 100 and 7, the verdict is Foreign and holders describes only the second
// one.
ListenerCheck check_listener(uint16_t port, pid_t pgid) {
    auto owners = platform::find_port_owners(port, kOwnerLookupLimit);
    ListenerCheck out;
    if (owners.timed_out || owners.inodes.empty()) return out;  // unknown: try again later
    // An incomplete lookup can't prove that the port is ours, even if each owner it did find
    // belongs to our group.
    bool all_ours = owners.complete && !owners.pids.empty();
    for (pid_t pid : owners.pids) {
        auto info = platform::process_info(pid);
        // The test for pgid > 0 means that without a child of our own no owner can match, so each
        // one is listed as a holder.
        if (pgid > 0 && info.pgid == pgid) continue;
        all_ours = false;
        if (!out.holders.empty()) out.holders += "; ";
        out.holders += describe_process(info);
    }
    if (all_ours) {
        out.verdict = ListenerVerdict::Ours;
    } else {
        out.verdict = ListenerVerdict::Foreign;
        // Reached when a listener exists but no outside owner could be named, because no pid was
        // found or the lookup was incomplete.
        if (out.holders.empty()) out.holders = "owner not visible to this user";
    }
    return out;
}

// An accepted connection alone is not enough, since any program may be listening; the owner must
// also be our group. A Foreign verdict ends the wait early, while an unknown one uses up an
// attempt like a refused connection.
bool wait_for_backend(uint16_t port, pid_t expected_pgid, const ReadinessTimings& t) {
    for (int n = 1; n <= t.attempts; ++n) {
        if (platform::tcp_connect(port, t.connect_timeout)) {
            auto check = check_listener(port, expected_pgid);
            if (check.verdict == ListenerVerdict::Ours) {
                write_stderr_line("[WYK] Backend ready on port " + std::to_string(port) + " (attempt " +
                                  std::to_string(n) + ")");
                return true;
            }
            if (check.verdict == ListenerVerdict::Foreign) {
                report_foreign_listener(port, expected_pgid, check.holders);
                return false;
            }
        }
        // Logs attempts 1, 11, 21 and so on, to keep the output short.
        if ((n - 1) % 10 == 0) write_stderr_line("[WYK] Waiting for backend... (attempt " + std::to_string(n) + ")");
        std::this_thread::sleep_for(t.pause);
    }
    write_stderr_line("[WYK] Backend failed to start after 30s");
    return false;
}

void backend_start_thread(fw::AppHandle& app, uint16_t port, OptPath resource_dir, OptPath app_data_dir,
                          const ReadinessTimings& timings) {
    auto child = spawn_backend(port, resource_dir, app_data_dir);
    pid_t pgid = 0;
    if (!child) {
        write_stderr_line("[WYK] WARNING: Backend failed to start!");
        // BACKEND_PID is not set on this path, and the watchdog skips its probe while there is no
        // PID.
        app.emit("backend-spawn-failed", nullptr);
    } else {
        BACKEND_PID.set(static_cast<uint32_t>(child->pid()));
        pgid = child->pgid();
        child.reset();  // the job keeps it
    }
    // Runs after a failed spawn too: with pgid 0 it can't return true, but it still reports
    // another program that holds the port.
    wait_for_backend(port, pgid, timings);
}

void backend_start_thread(fw::AppHandle& app, uint16_t port, OptPath resource_dir, OptPath app_data_dir) {
    backend_start_thread(app, port, std::move(resource_dir), std::move(app_data_dir), ReadinessTimings{});
}

// Prefers the process state to the port. While the job holds an unreaped child, the answer depends
// only on whether it has exited; the port is tried only when there is no such child.
bool probe_backend(uint16_t port, std::chrono::milliseconds connect_timeout) {
    auto pid = BACKEND_PID.get();
    if (!pid) return false;
    if (auto child = job_child(*pid); child && !child->reaped()) {
        auto code = child->exit_code();
        // No exit code yet means that the process is still running.
        if (!code) return true;
        write_stderr_line("[WYK] Watchdog: backend PID " + std::to_string(*pid) + " exited with code " +
                          std::to_string(*code));
        if (auto ad = APP_DATA_DIR.get())
            append_log_line(*ad / "backend-startup.log", "[Watchdog] Backend PID " + std::to_string(*pid) +
                                                             " exited with code " + std::to_string(*code));
        return false;
    }
    // The process cannot be examined: a connection to a listener of its group counts as healthy.
    if (!platform::tcp_connect(port, connect_timeout)) return false;
    // The stored pid stands in for the group id here, which relies on the backend leading its own
    // group.
    return check_listener(port, static_cast<pid_t>(*pid)).verdict == ListenerVerdict::Ours;
}

// The order matters: the old backend is stopped first, then the port is reclaimed, and only then
// is a new one spawned to bind it. True means that the new group was seen listening, not merely
// that it was spawned.
bool restart_backend(uint16_t port, const ReadinessTimings& timings) {
    write_stderr_line("[WYK] Watchdog: restarting backend on port " + std::to_string(port));
    kill_backend("watchdog-restart");
    reclaim_port(port);
    auto child = spawn_backend(port, RESOURCE_DIR.get(), APP_DATA_DIR.get());
    if (!child) {
        write_stderr_line("[WYK] Watchdog: failed to respawn backend");
        return false;
    }
    // Published before the wait, so if the wait gives up, later probes still examine the new
    // process.
    BACKEND_PID.set(static_cast<uint32_t>(child->pid()));
    write_stderr_line("[WYK] Watchdog: backend respawned (PID: " + std::to_string(child->pid()) + ")");
    pid_t pgid = child->pgid();
    child.reset();
    return wait_for_backend(port, pgid, timings);
}

void watchdog_log(const std::string& message) {
    write_stderr_line("[WYK] Watchdog: " + message);
    auto ad = APP_DATA_DIR.get();
    if (!ad) return;
    auto file = *ad / "watchdog.log";
    std::error_code ec;
    // A missing file sets ec, so the first message skips the rotation.
    auto size = fs::file_size(file, ec);
    // Past 1,000,000 bytes the log becomes watchdog.prev.log, replacing the earlier one, so at
    // most two generations are kept. A failed rename is ignored and the line goes to the old file.
    if (!ec && size > 1'000'000) fs::rename(file, *ad / "watchdog.prev.log", ec);
    append_log_line(file, "[" + std::to_string(std::max<int64_t>(unix_seconds(), 0)) + "] " + message);
}

// Sleeps, probes and counts failures in a row. With a threshold of 3, two failed probes are only
// logged and the third triggers a restart; a healthy probe in between starts the count again.
void backend_watchdog_thread(uint16_t port, fw::AppHandle& app, const WatchdogTimings& t) {
    std::this_thread::sleep_for(t.first_wait);
    watchdog_log("started (failure_threshold=" + std::to_string(t.failure_threshold) + ")");
    uint32_t failed_probes = 0, failed_restarts = 0, total_restarts = 0;
    for (;;) {
        if (SHUTTING_DOWN.get()) {
            watchdog_log("shutting down");
            return;
        }
        // After three failed restarts in a row the probes slow down, until a healthy probe or a
        // successful restart clears the count.
        std::this_thread::sleep_for(failed_restarts >= 3 ? t.slow_probe_interval : t.probe_interval);
        // Checked again because shutdown may begin during the sleep; otherwise a backend stopped
        // on purpose could be taken for dead and started again.
        if (SHUTTING_DOWN.get()) return;
        if (!BACKEND_PID.get()) continue;
        if (probe_backend(port, t.probe_connect_timeout)) {
            if (failed_probes > 0)
                watchdog_log("recovered after " + std::to_string(failed_probes) + " failed probe(s)");
            failed_probes = 0;
            // A backend that became ready after its restart was counted as failed clears that
            // count here.
            failed_restarts = 0;
            continue;
        }
        ++failed_probes;
        if (failed_probes < t.failure_threshold) {
            watchdog_log("probe FAILED (" + std::to_string(failed_probes) + "/" + std::to_string(t.failure_threshold) +
                         ")");
            continue;
        }
        watchdog_log("backend is dead (failed " + std::to_string(failed_probes) + " checks), restarting...");
        // Cleared before the restart, so a failed restart needs a full run of failed probes before
        // the next try.
        failed_probes = 0;
        if (restart_backend(port, t.readiness)) {
            ++total_restarts;
            failed_restarts = 0;
            app.emit("backend-restarted", total_restarts);
            watchdog_log("restart OK (total restarts=" + std::to_string(total_restarts) + ")");
        } else {
            ++failed_restarts;
            watchdog_log("RESTART FAILED (" + std::to_string(failed_restarts) + " consecutive)");
        }
    }
}

// The detached thread is never joined and holds app by reference, so app must outlive it. The port
// and timings are copied.
void spawn_backend_watchdog(uint16_t port, fw::AppHandle& app, const WatchdogTimings& timings) {
    std::thread([port, &app, timings] { backend_watchdog_thread(port, app, timings); }).detach();
}

void spawn_backend_watchdog(uint16_t port, fw::AppHandle& app) { spawn_backend_watchdog(port, app, WatchdogTimings{}); }

}  // namespace wyk
