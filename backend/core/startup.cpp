/*
 * Takes the process from its environment settings to an exit code. run_main loads the
 * configuration, probes the data folder, builds the App, lets the caller add routes, installs the
 * crash log and opens the listeners; then several threads run one io_context until a signal stops
 * it. Failures on the way are logged and also written to startup error files, which are removed
 * once listening succeeds. The exit code is 2 when loading the configuration throws, 1 for a later
 * start-up failure and 0 after a normal stop.
 */
#include "core/startup.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/app.h"
#include "core/log.h"
#include "core/server.h"

namespace wyk::backend {

namespace {

constexpr const char* kStartupErrorFile = "startup_error.txt";
// Counts the thread that calls run_main, so one fewer is spawned.
constexpr int kServerThreads = 4;

std::vector<std::filesystem::path> startup_error_paths(const std::filesystem::path& data_path) {
    std::vector<std::filesystem::path> out{data_path / kStartupErrorFile};
    // A trailing slash leaves the filename empty: "/x/data/" is first reduced to "/x/data", giving
    // both /x/data/startup_error.txt and /x/startup_error.txt. A bare relative "data" has no
    // parent and gives one path.
    auto dir = data_path.filename().empty() ? data_path.parent_path() : data_path;
    if (dir.filename() == "data" && dir.has_parent_path()) out.push_back(dir.parent_path() / kStartupErrorFile);
    return out;
}

// Refuses a data folder that cannot be created or written.
void check_data_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create the data folder " + dir.string() + ": " + ec.message());
    // The process id keeps two processes that start together from sharing a probe file. Creating a
    // real file tests what the system will actually permit, including a read-only mount.
    auto probe = dir / (".write-test-" + std::to_string(::getpid()));
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("the data folder " + dir.string() + " is not writable: " + std::strerror(errno));
    ::close(fd);
    std::filesystem::remove(probe, ec);
}

// Fatal signals leave a trace in data/logs/faulthandler.log, the file the diagnostics export collects.
int g_fault_fd = -1;

void on_fatal_signal(int sig) {
    if (g_fault_fd >= 0) {
        const char* name = strsignal(sig);
        (void)!::write(g_fault_fd, "Fatal signal: ", 14);
        (void)!::write(g_fault_fd, name, std::strlen(name));
        (void)!::write(g_fault_fd, "\n", 1);
        // A fixed array, with backtrace_symbols_fd writing straight to the descriptor, avoids the
        // heap, which may be corrupt at this point.
        void* frames[64];
        int n = backtrace(frames, 64);
        backtrace_symbols_fd(frames, n, g_fault_fd);
        (void)!::write(g_fault_fd, "\n", 1);
    }
    // With the default action restored, raising the signal again ends the process by that same
    // signal, so the parent sees the true cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_fault_log(const std::filesystem::path& data_path) {
    std::error_code ec;
    std::filesystem::create_directories(data_path / "logs", ec);
    // Opened ahead of time and kept for the life of the process, so the handler only has to write.
    // Appending keeps traces from earlier runs. If opening fails, no handlers are installed and
    // start-up continues.
    g_fault_fd =
        ::open((data_path / "logs" / "faulthandler.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_fault_fd < 0) return;
    void* frames[1];
    backtrace(frames, 1);  // loads the unwinder now, not inside the handler
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);
}

}  // namespace

// Best effort: each location is tried on its own and failures are ignored. Truncating leaves only
// the latest message.
void write_startup_error(const std::filesystem::path& data_path, const std::string& message) {
    for (const auto& file : startup_error_paths(data_path)) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (out) out << message << "\n";
    }
}

void clear_startup_error(const std::filesystem::path& data_path) {
    for (const auto& file : startup_error_paths(data_path)) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

int run_main(const std::function<void(App&)>& register_routes) {
    // Otherwise writing to a socket whose peer has closed could kill the process instead of
    // returning an error.
    std::signal(SIGPIPE, SIG_IGN);
    Config config;
    try {
        config = load_config([](const char* key) { return std::getenv(key); });
    } catch (const std::exception& e) {
        std::string message = std::string("WYK backend could not start: ") + e.what();
        log_error(message);
        // No Config exists when loading throws, so the folder comes directly from the environment.
        // If it is unset or empty, the message is only logged.
        if (const char* data = std::getenv("WYK_DATA_PATH"); data && *data) write_startup_error(data, message);
        return 2;
    }
    const auto data_path = config.data_path;
    auto fail = [&](const std::string& reason) {
        std::string message = "WYK backend could not start: " + reason;
        log_error(message);
        write_startup_error(data_path, message);
        return 1;
    };

    log_info("WYK backend stand-in starting: host=" + config.host + " port=" + std::to_string(config.port) +
             " data=" + data_path.string());
    if (!config.env_file.empty()) log_info("Settings file: " + config.env_file.string());
    if (config.token.empty())
        log_warn("WYK_BACKEND_TOKEN is not set: serving without the token check (browser development mode)");
    if (config.test_hooks) log_warn("WYK_TEST_HOOKS=1: test routes are enabled");

    // Declared before the io_context and the server so that it is destroyed after both; the server
    // holds a reference to it.
    std::unique_ptr<App> app;
    try {
        check_data_folder(data_path);
        app = std::make_unique<App>(config);
        register_routes(*app);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    install_fault_log(data_path);

    boost::asio::io_context ioc(kServerThreads);
    Server server(*app, ioc);
    std::string error;
    if (!server.listen(error)) return fail(error);
    // Waits until listening has succeeded, so a message from an earlier failed run stays until a
    // start works.
    clear_startup_error(data_path);
    log_info("Listening on http://" + config.host + ":" + std::to_string(server.port()));
    if (server.static_port())
        log_info("Serving " + config.static_dir.string() + " on http://" + config.host + ":" +
                 std::to_string(server.static_port()));

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // The handler runs on an io_context thread, not in signal context, so it may log and take
    // locks. An error code means the wait was cancelled, not that a signal came.
    signals.async_wait([&](const boost::system::error_code& ec, int sig) {
        if (ec) return;
        log_info(std::string("Stopping on ") + strsignal(sig));
        server.stop();
        // Makes every run() call return without draining queued handlers, which lets the joins
        // below finish.
        ioc.stop();
    });

    std::vector<std::thread> threads;
    for (int i = 1; i < kServerThreads; ++i) threads.emplace_back([&] { ioc.run(); });
    ioc.run();
    for (auto& t : threads) t.join();
    log_info("Stopped");
    return 0;
}

}  // namespace wyk::backend
