// Launching the backend, the kill-with-the-shell group, the kill, and the port reclaim.
#include "supervisor.h"

#include "backend_env.h"
#include "lib/backend_info.h"
#include "lib/log.h"
#include "platform/folders.h"
#include "platform/port_owner.h"
#include "startup_log.h"
#include "supervisor_internal.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace wyk {

// kill_backend takes the BACKEND_JOB lock while holding this one. Code that needs both must take
// them in the same order, or two threads can block each other.
Guarded<std::optional<uint32_t>> BACKEND_PID;
Guarded<std::vector<std::shared_ptr<platform::ChildProcess>>> BACKEND_JOB;

namespace {

// In this layout "python-backend/main" is a folder holding the program; in the next one the same
// path is the program itself. Testing for a regular file therefore tells the two apart.
fs::path onedir_path(const fs::path& rd) { return rd / "python-backend" / "main" / "main"; }
fs::path onefile_path(const fs::path& rd) { return rd / "python-backend" / "main"; }

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Entry names in the order the system lists them; nullopt when the folder cannot be listed.
std::optional<std::string> list_names(const fs::path& dir, size_t limit = SIZE_MAX) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return std::nullopt;
    std::string out;
    size_t n = 0;
    // `limit` stops the listing early, so a folder with thousands of entries adds only a short
    // line to the log.
    for (; it != end && n < limit; it.increment(ec)) {
        if (ec) break;
        if (n++) out += ", ";
        out += it->path().filename().string();
    }
    return out;
}

// The variables every backend start sets, bundled or development.
std::vector<std::pair<std::string, std::string>> backend_vars(uint16_t port) {
    return {
        {"PATH", backend_path_env()},
        {"PYTHONUNBUFFERED", "1"},
        {"BACKEND_PORT", std::to_string(port)},
        {"BACKEND_HOST", "127.0.0.1"},
        {"WYK_BACKEND_TOKEN", get_backend_token()},
    };
}

// Fallback launch that needs neither the resource nor the data folder, so its messages go to
// standard error and no log file is touched. The child is put in the job, but recording its PID in
// BACKEND_PID is left to the caller.
std::shared_ptr<platform::ChildProcess> spawn_dev_backend(uint16_t port) {
    const char* named = std::getenv(kDevBackendVar);
    if (!named || !*named) {
        write_stderr_line(std::string("[WYK] No development backend: ") + kDevBackendVar + " is not set");
        return nullptr;
    }
    fs::path exe(named);
    // A relative path would depend on the folder the shell was started from. It also could not be
    // matched later by is_our_backend_executable, which accepts only absolute ones.
    if (!exe.is_absolute() || !is_file(exe)) {
        write_stderr_line("[WYK] Development backend not found: " + exe.string());
        return nullptr;
    }
    write_stderr_line("[WYK] Starting dev backend on port " + std::to_string(port) + " from " +
                      exe.parent_path().string());
    platform::SpawnOptions o;
    o.program = exe;
    o.workdir = exe.parent_path();
    o.env = build_child_env(platform::current_environment(), backend_vars(port));
    auto r = platform::spawn_child(o);
    if (!r.child) {
        write_stderr_line("[WYK] Failed to spawn backend: " + r.error);
        return nullptr;
    }
    write_stderr_line("[WYK] Backend process started (PID: " + std::to_string(r.child->pid()) + ")");
    assign_to_job_object(r.child);
    return r.child;
}

}  // namespace

// The path may be unknown, and then the text is just "PID 42" rather than "PID 42: /path/main".
std::string describe_process(const platform::ProcessInfo& info) {
    std::string out = "PID " + std::to_string(info.pid);
    if (info.exe) out += ": " + *info.exe;
    return out;
}

// Decides whether reclaim_port may kill a process, so it compares whole paths against the places a
// launch can start from, not just file names.
bool is_our_backend_executable(const std::string& exe_text) {
    std::string exe = exe_text;
    static const std::string deleted = " (deleted)";  // replaced on disk since it started
    // The suffix is cut off so that "/x/main (deleted)" compares as "/x/main". A backend left over
    // from before an update replaced its file is still recognised this way.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    std::vector<fs::path> ours;
    std::vector<fs::path> resource_dirs;
    if (auto rd = RESOURCE_DIR.get()) resource_dirs.push_back(*rd);
    if (auto self = platform::executable_path()) resource_dirs.push_back(self->parent_path() / "bundled-resources");
    for (const auto& rd : resource_dirs) {
        ours.push_back(onedir_path(rd));
        ours.push_back(onefile_path(rd));
    }
    if (const char* dev = std::getenv(kDevBackendVar); dev && *dev && fs::path(dev).is_absolute())
        ours.emplace_back(dev);
    for (const auto& p : ours) {
        // The given path may contain symbolic links while the system shows the resolved one, so
        // both spellings are compared. If resolving fails, the plain spelling still counts.
        std::error_code ec;
        auto canon = fs::weakly_canonical(p, ec);
        if (exe == p.string() || (!ec && exe == canon.string())) return true;
    }
    return false;
}

// Launches the bundled program when both folders are known, else the development one. The caller
// gets the child back and must record its PID, since kill_backend does nothing without it. Each
// step is logged before the next, so a failed start can be traced from the file.
std::shared_ptr<platform::ChildProcess> spawn_backend(uint16_t port, const OptPath& resource_dir,
                                                      const OptPath& app_data_dir) {
    if (!resource_dir || !app_data_dir) return spawn_dev_backend(port);
    const fs::path& rd = *resource_dir;
    const fs::path& ad = *app_data_dir;
    std::error_code ec;
    fs::create_directories(ad, ec);
    // Must come after the folder exists and before the first startup_log call; rotating later
    // would move this launch's first lines into the previous log.
    rotate_startup_log(ad);
    const fs::path log = ad / "backend-startup.log";

    startup_log(log, "WYK starting — resource_dir=" + rd.string(), false);
    startup_log(log, "app_data_dir=" + ad.string(), false);
    startup_log(log, "port=" + std::to_string(port), false);

    std::optional<fs::path> exe;
    auto onedir = onedir_path(rd);
    bool has_onedir = is_file(onedir);
    startup_log(log, "Checking onedir: " + onedir.string() + " exists=" + (has_onedir ? "true" : "false"), false);
    if (has_onedir) {
        exe = onedir;
    } else {
        auto onefile = onefile_path(rd);
        bool has_onefile = is_file(onefile);
        startup_log(log, "Checking onefile: " + onefile.string() + " exists=" + (has_onefile ? "true" : "false"),
                    false);
        if (has_onefile) exe = onefile;
    }
    if (!exe) {
        auto pb = rd / "python-backend";
        // From here to the fallback the listings only explain in the log what was found in place
        // of the program; they do not affect the choice.
        if (!fs::exists(pb, ec)) {
            startup_log(log, "python-backend/ dir does NOT exist at " + pb.string(), true);
        } else {
            if (auto names = list_names(pb)) startup_log(log, "python-backend/ contents: [" + *names + "]", false);
            if (fs::is_directory(pb / "main", ec))
                if (auto names = list_names(pb / "main", 20))
                    startup_log(log, "python-backend/main/ contents (first 20): [" + *names + "]", false);
        }
        if (auto names = list_names(rd)) startup_log(log, "Resource dir contents: [" + *names + "]", false);
        startup_log(log, "No backend binary found in resources — falling back to dev mode", true);
        return spawn_dev_backend(port);
    }
    startup_log(log, "Found backend binary: " + exe->string(), false);

    OptPath env_file = sync_user_env_file(rd, ad, log);
    fs::path data = seed_data_dir(rd, ad, log);
    fs::path workdir = exe->has_parent_path() ? exe->parent_path() : rd;

    auto vars = backend_vars(port);
    vars.emplace_back("WYK_DATA_PATH", data.string());
    vars.emplace_back("WYK_RESOURCE_DIR", rd.string());
    // The variable is left out altogether when there is no file, so the backend is not handed an
    // empty path.
    if (env_file) {
        startup_log(log, "WYK_ENV_FILE=" + env_file->string(), false);
        vars.emplace_back("WYK_ENV_FILE", env_file->string());
    }
    platform::SpawnOptions o;
    o.program = *exe;
    o.workdir = workdir;
    o.env = build_child_env(platform::current_environment(), vars);
    // Piped output must be drained, or the backend would block once a pipe is full. The two
    // forwarder threads started below do that.
    o.pipe_stdout = o.pipe_stderr = true;

    startup_log(log, "Spawning backend process...", false);
    auto r = platform::spawn_child(o);
    if (!r.child) {
        startup_log(log, "Failed to spawn backend: " + r.error, true);
        return nullptr;
    }
    startup_log(log, "Backend started (PID: " + std::to_string(r.child->pid()) + ")", false);
    // Joins the job before the forwarders start, so kill_backend can reach the child as soon as
    // its PID is tracked.
    assign_to_job_object(r.child);
    // Each thread takes over its descriptor and holds its own copy of the log path, so it can
    // outlive this call and run until the stream ends.
    std::thread(backend_output_forwarder, r.child->take_stdout(), std::string("stdout"), log, kStartupLogCap).detach();
    std::thread(backend_output_forwarder, r.child->take_stderr(), std::string("stderr"), log, kStartupLogCap).detach();
    return r.child;
}

void assign_to_job_object(const std::shared_ptr<platform::ChildProcess>& child) {
    // The shared pointer in the list keeps the child object alive for signalling and reaping, even
    // if the caller drops its own.
    BACKEND_JOB.with([&](auto& job) { job.push_back(child); });
    write_stderr_line("[WYK] Backend PID " + std::to_string(child->pid()) +
                      " assigned to its own process group (ends with the shell)");
}

// Ends every child in the job, not only the tracked one. With nothing tracked, the early return
// leaves `victims` empty and the last loop does nothing.
void kill_backend(const std::string& reason) {
    std::vector<std::shared_ptr<platform::ChildProcess>> victims;
    BACKEND_PID.with([&](std::optional<uint32_t>& tracked) {
        if (!tracked) return;
        uint32_t pid = *tracked;
        // Cleared under the lock, so of two threads calling at once only the first kills; the
        // second finds nothing tracked.
        tracked.reset();
        write_stderr_line("[WYK] Killing backend (PID: " + std::to_string(pid) + ") reason=" + reason);
        if (auto ad = APP_DATA_DIR.get())
            append_log_line(*ad / "backend-startup.log",
                            "[Watchdog] Killing backend PID " + std::to_string(pid) + " reason=" + reason);
        BACKEND_JOB.with([&](auto& job) { victims.swap(job); });
        // Signalling does not wait, so it is done while BACKEND_PID is locked. Whoever then sees
        // no tracked PID knows the kill signal has already been sent.
        for (auto& c : victims) c->signal_group(SIGKILL);
    });
    // Reaping waits, so it happens after the locks are released.
    for (auto& c : victims) c->kill_and_reap();
}

// Makes up to three rounds of finding the owners, killing those that are our backend and waiting
// for the port. It gives no result: the port may still be taken on return, so callers must not
// assume it is free.
void reclaim_port(uint16_t port) {
    if (platform::tcp_port_free(port)) return;
    const std::string p = std::to_string(port);
    // Our own running backend would pass the executable check below and be killed, so a tracked
    // one ends the attempt here.
    if (BACKEND_PID.get()) {
        write_stderr_line("[WYK] reclaim_port(" + p + ") skipped — backend is already tracked by this instance");
        return;
    }
    write_stderr_line("[WYK] Port " + p + " is occupied — reclaiming from stale process");
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto owners = platform::find_port_owners(port, kOwnerLookupLimit);
        std::vector<int> stopping;
        std::vector<std::string> foreign;
        for (pid_t pid : owners.pids) {
            auto info = platform::process_info(pid);
            // This process and any process whose executable cannot be read count as foreign, so
            // doubt leads to leaving a process alone.
            if (pid == ::getpid() || !info.exe || !is_our_backend_executable(*info.exe)) {
                foreign.push_back(describe_process(info));
                continue;
            }
            // Pin the process, then make sure the pinned one is still our backend before signalling.
            int fd = platform::open_pidfd(pid);
            // A process that cannot be pinned, for instance because it has just exited, goes on
            // neither list; the port is simply tested again.
            if (fd < 0) continue;
            // The PID may have passed to another program since the first lookup. The descriptor
            // stays tied to one process, so the signal cannot reach a later holder of the number.
            auto again = platform::process_info(pid);
            if (again.exe && is_our_backend_executable(*again.exe) && platform::pidfd_signal(fd, SIGKILL) == 0) {
                write_stderr_line("[WYK] Stopped stale backend (PID: " + std::to_string(pid) + ") holding port " + p);
                stopping.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        // The socket was found but no process for it, which a completed search takes as a foreign
        // owner. After a timeout that conclusion would be premature.
        if (owners.pids.empty() && !owners.inodes.empty() && !owners.timed_out)
            foreign.push_back("owner not visible to this user");
        // Giving up requires that nothing was signalled. If a stale backend and a foreign program
        // share the port, this round waits for the first, and the next one reports the second.
        if (stopping.empty()) {
            if (!foreign.empty() || owners.timed_out) {
                std::string who;
                for (auto& f : foreign) who += (who.empty() ? "" : "; ") + f;
                if (who.empty()) who = "owner not found in time";
                write_stderr_line("[WYK] Port " + p + " is held by another program (" + who +
                                  ") — not our backend, left running");
                return;
            }
            // The listener went away on its own.
            if (platform::tcp_port_free(port)) return;
        }
        // One deadline serves all the processes: three of them still take about 400 ms together,
        // not 1200. Once it has passed, the rest are given a wait of zero, not a negative one.
        auto deadline = std::chrono::steady_clock::now() + 400ms;
        for (int fd : stopping) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            platform::pidfd_wait_exit(fd, std::max(left, 0ms));
            ::close(fd);
        }
        if (platform::tcp_port_free(port)) return;
        // Nothing was signalled, so nothing was waited for; the pause keeps the attempts from
        // running back to back.
        if (stopping.empty()) std::this_thread::sleep_for(400ms);
    }
    write_stderr_line("[WYK] reclaim_port(" + p + "): port still taken");
}

}  // namespace wyk
