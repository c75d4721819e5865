// Launch, kill and watchdog logic with small shell-script backends (the real stand-in is exercised by
// the integration tests).
#include "framework/testing/fake_app.h"
#include "framework/testing/reserved_port.h"
#include "lib/backend_info.h"
#include "lib/state.h"
#include "lib/supervisor/supervisor.h"

#include <gtest/gtest.h>

#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace wyk;
using namespace wyk::test;
using namespace std::chrono_literals;

namespace {

// Polls every 10 ms until the condition holds or the limit has passed. The condition is tried
// before the clock is looked at, so it runs at least once, and one that already holds returns
// without sleeping.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A port nothing listens on.
uint16_t free_port() { return wyk::testing::reserved_port(); }

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// A backend that records its environment and working folder, prints, and then waits or exits.
const char* kRecorder =
    "#!/bin/sh\n"
    "env > \"$WYK_OUT/env.txt\"\n"
    "pwd > \"$WYK_OUT/cwd.txt\"\n"
    "printf 'hello\\r\\n'\n"
    "echo oops >&2\n"
    "exec sleep 60\n";

// Gives each test its own folders and points the process-wide state at them, then puts that state
// back. WYK_OUT is set in the test's own environment, so a backend script inherits it and knows
// where to leave its records.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("wyk-launch-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        rd = root / "res";
        ad = root / "appdata";
        // Only the output folder is made here, because the scripts write into it without creating
        // it. The resource and data folders are left to the tests and the launch code.
        fs::create_directories(root / "out");
        ::setenv("WYK_OUT", (root / "out").c_str(), 1);
        ::unsetenv(kDevBackendVar);
        APP_DATA_DIR.set(ad);
        RESOURCE_DIR.set(rd);
        SHUTTING_DOWN.set(false);
    }
    void TearDown() override {
        // The kill comes first, while the data folder is still recorded and on disk, since it
        // writes to the log there.
        kill_backend("test-end");
        // Drops whatever is still tracked, such as children a test stopped itself without
        // recording a PID.
        BACKEND_JOB.set({});
        APP_DATA_DIR.set(std::nullopt);
        RESOURCE_DIR.set(std::nullopt);
        SHUTTING_DOWN.set(false);
        ::unsetenv(kDevBackendVar);
        fs::remove_all(root);
    }
    std::string log() { return slurp(ad / "backend-startup.log"); }
    // Reads the environment the script recorded. The split is at the first "=", so values may
    // contain more of them. The file is read as it is at that moment, so callers first wait for
    // cwd.txt, which the script writes after env.txt.
    std::map<std::string, std::string> child_env() {
        std::map<std::string, std::string> m;
        std::istringstream in(slurp(root / "out/env.txt"));
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }

    fs::path root, rd, ad;
};

}  // namespace

TEST_F(Launch, BundledBackendGetsItsEnvironmentAndLog) {
    put(rd / "python-backend/main/main", kRecorder, true);
    put(rd / ".env.electron", "WYK_DEV_MODE=false\n");
    // A log left by an earlier launch, which the new launch has to move to the previous log.
    put(ad / "backend-startup.log", "launch block\n");

    auto child = spawn_backend(18741, rd, ad);
    ASSERT_TRUE(child);
    // spawn_backend is called directly here, so the test records the PID itself; kill_backend goes
    // by that record later on.
    BACKEND_PID.set(static_cast<uint32_t>(child->pid()));
    // The two forwarders run independently: wait for both.
    ASSERT_TRUE(eventually([&] {
        std::string l = log();
        return contains(l, "[Backend stderr] oops\n") && contains(l, "[Backend stdout] hello\n");
    }));

    EXPECT_EQ(slurp(ad / "backend-startup.prev.log"), "launch block\n");
    std::string l = log();
    for (std::string want :
         {"INFO WYK starting — resource_dir=" + rd.string() + "\n", "INFO app_data_dir=" + ad.string() + "\n",
          std::string("INFO port=18741\n"),
          "INFO Checking onedir: " + (rd / "python-backend/main/main").string() + " exists=true\n",
          "INFO Found backend binary: " + (rd / "python-backend/main/main").string() + "\n",
          "INFO Data dir: " + (ad / "data").string() + "\n", "INFO WYK_ENV_FILE=" + (ad / ".env").string() + "\n",
          std::string("INFO Spawning backend process...\n"),
          "INFO Backend started (PID: " + std::to_string(child->pid()) + ")\n",
          std::string("[Backend stdout] hello\n")})
        EXPECT_TRUE(contains(l, want)) << want << "\n--- log:\n" << l;
    // The folder layout is tried first, and once it is found the one-file layout is not looked at.
    EXPECT_FALSE(contains(l, "Checking onefile"));

    // Text in cwd.txt means that env.txt is complete, as the script writes them in that order.
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "out/cwd.txt") && !slurp(root / "out/cwd.txt").empty(); }));
    auto env = child_env();
    EXPECT_EQ(env["PYTHONUNBUFFERED"], "1");
    EXPECT_EQ(env["BACKEND_PORT"], "18741");
    EXPECT_EQ(env["BACKEND_HOST"], "127.0.0.1");
    EXPECT_EQ(env["WYK_BACKEND_TOKEN"], get_backend_token());
    EXPECT_EQ(env["WYK_DATA_PATH"], (ad / "data").string());
    EXPECT_EQ(env["WYK_RESOURCE_DIR"], rd.string());
    EXPECT_EQ(env["WYK_ENV_FILE"], (ad / ".env").string());
    EXPECT_EQ(env["WYK_OUT"], (root / "out").string());  // the rest is inherited
    // The backend runs in the folder of its own binary, not in that of the application.
    EXPECT_EQ(slurp(root / "out/cwd.txt"), (rd / "python-backend/main").string() + "\n");

    // The tracked backend is killed once, with its record in the log.
    pid_t pid = child->pid();
    // The test gives up its handle first, so the kill has to work from the recorded state alone.
    child.reset();
    kill_backend("app-exit");
    EXPECT_TRUE(contains(log(), "[Watchdog] Killing backend PID " + std::to_string(pid) + " reason=app-exit\n"));
    EXPECT_FALSE(BACKEND_PID.get());
    EXPECT_TRUE(BACKEND_JOB.get().empty());
    // Signal 0 sends nothing and only asks whether the PID exists. A child that has exited but has
    // not been waited for would still be found.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: the PID is gone
    // Both forwarders note the closed pipe on their own threads; wait for them before comparing.
    ASSERT_TRUE(eventually([&] {
        std::string l = log();
        return contains(l, "[Backend stdout] *** pipe closed") && contains(l, "[Backend stderr] *** pipe closed");
    }));
    std::string before = log();
    // With no PID recorded any more, a second kill must not add anything to the log.
    kill_backend("app-exit");
    EXPECT_EQ(log(), before);
}

TEST_F(Launch, OneFileLayoutWithoutTemplate) {
    // Here "main" is the binary itself rather than a folder, so the check for main/main fails and
    // the one-file check follows.
    put(rd / "python-backend/main", kRecorder, true);
    auto child = spawn_backend(18741, rd, ad);
    ASSERT_TRUE(child);
    std::string l = log();
    EXPECT_TRUE(contains(l, "exists=false\n"));
    EXPECT_TRUE(contains(l, "INFO Checking onefile: " + (rd / "python-backend/main").string() + " exists=true\n"));
    // A missing template is logged but does not stop the launch; the child gets no WYK_ENV_FILE at
    // all rather than an empty one.
    EXPECT_TRUE(contains(l, "ERROR No bundled .env.electron at "));
    EXPECT_FALSE(contains(l, "WYK_ENV_FILE="));
    ASSERT_TRUE(eventually([&] { return !slurp(root / "out/cwd.txt").empty(); }));
    EXPECT_EQ(child_env().count("WYK_ENV_FILE"), 0u);
    // No PID was recorded for this child, so the test stops it directly instead of leaving it to
    // kill_backend.
    child->kill_and_reap();
}

TEST_F(Launch, NoBinaryFallsBackToTheNamedDevelopmentBackendOnly) {
    put(rd / "python-backend/other.txt", "x");
    // SetUp removed the variable, so without a binary in the resources there is nothing left to
    // start.
    EXPECT_FALSE(spawn_backend(18741, rd, ad));  // no development backend named
    std::string l = log();
    EXPECT_TRUE(contains(l, "INFO python-backend/ contents: [other.txt]\n"));
    EXPECT_TRUE(contains(l, "INFO Resource dir contents: [python-backend]\n"));
    EXPECT_TRUE(contains(l, "ERROR No backend binary found in resources — falling back to dev mode\n"));

    ::setenv(kDevBackendVar, "relative/main", 1);
    EXPECT_FALSE(spawn_backend(18741, rd, ad));

    put(root / "dev/main", kRecorder, true);
    ::setenv(kDevBackendVar, (root / "dev/main").c_str(), 1);
    auto child = spawn_backend(18741, std::nullopt, ad);  // no resource folder: development command
    ASSERT_TRUE(child);
    ASSERT_TRUE(eventually([&] { return !slurp(root / "out/cwd.txt").empty(); }));
    auto env = child_env();
    EXPECT_EQ(env["BACKEND_PORT"], "18741");
    EXPECT_EQ(env["WYK_BACKEND_TOKEN"], get_backend_token());
    // The development launch sets the port and the token but leaves the data path out.
    EXPECT_EQ(env.count("WYK_DATA_PATH"), 0u);
    EXPECT_EQ(slurp(root / "out/cwd.txt"), (root / "dev").string() + "\n");
    child->kill_and_reap();
}

TEST_F(Launch, MissingResourceFolderListing) {
    // The resource folder exists but is empty, so the log has to report python-backend as absent
    // instead of listing it.
    fs::create_directories(rd);
    EXPECT_FALSE(spawn_backend(18741, rd, ad));
    EXPECT_TRUE(contains(log(), "ERROR python-backend/ dir does NOT exist at " + (rd / "python-backend").string()));
}

TEST_F(Launch, WatchdogCountsFailedProbesAndRestarts) {
    // A backend that exits at once and never listens: every probe fails and every restart fails.
    put(rd / "python-backend/main/main", "#!/bin/sh\necho started\nexit 3\n", true);
    fw::testing::FakeApp app;
    ReadinessTimings quick{3, 20ms, 10ms};
    // The probes must find no listener here; an answer from some other process would count as a
    // healthy backend.
    const uint16_t port = free_port();
    // Called on the test's own thread, so the PID can be read as soon as it returns. It stays
    // recorded although the backend has already exited.
    backend_start_thread(app, port, rd, ad, quick);
    ASSERT_TRUE(BACKEND_PID.get());
    uint32_t first = *BACKEND_PID.get();

    WatchdogTimings t;
    t.first_wait = 0ms;
    t.probe_interval = 5ms;
    t.slow_probe_interval = 5ms;
    t.failure_threshold = 3;
    t.probe_connect_timeout = 50ms;
    t.readiness = quick;
    std::thread dog([&] { backend_watchdog_thread(port, app, t); });
    bool seen = eventually([&] { return contains(slurp(ad / "watchdog.log"), "RESTART FAILED (2 consecutive)"); });
    // The flag ends the watchdog's loop, so it has to be set before the join. The result is
    // asserted only after the join, because leaving the test with a joinable std::thread would
    // terminate the process.
    SHUTTING_DOWN.set(true);
    dog.join();
    ASSERT_TRUE(seen) << slurp(ad / "watchdog.log");

    std::string w = slurp(ad / "watchdog.log");
    // Each text is searched for after the end of the one before it, so other lines may come
    // between but the order is fixed. The second "probe FAILED (1/3)" shows that the count starts
    // again after a failed restart.
    std::vector<std::string> order = {"started (failure_threshold=3)\n",
                                      "probe FAILED (1/3)\n",
                                      "probe FAILED (2/3)\n",
                                      "backend is dead (failed 3 checks), restarting...\n",
                                      "RESTART FAILED (1 consecutive)\n",
                                      "probe FAILED (1/3)\n",
                                      "RESTART FAILED (2 consecutive)\n"};
    size_t at = 0;
    for (auto& s : order) {
        auto pos = w.find(s, at);
        ASSERT_NE(pos, std::string::npos) << s << "\n--- watchdog.log:\n" << w;
        at = pos + s.size();
    }
    // At each restart the replaced backend's log, ending with its exit and kill records, becomes the
    // previous log.
    std::string prev = slurp(ad / "backend-startup.prev.log");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(prev, m, std::regex(R"(Backend started \(PID: (\d+)\))"))) << prev;
    std::string second = m[1];
    EXPECT_NE(second, std::to_string(first));
    EXPECT_TRUE(contains(prev, "[Watchdog] Backend PID " + second + " exited with code 3\n")) << prev;
    EXPECT_TRUE(contains(prev, "[Watchdog] Killing backend PID " + second + " reason=watchdog-restart\n")) << prev;
    // No restart succeeded, so the pages must not be told of one.
    for (auto& e : app.take_events()) EXPECT_NE(e.name, "backend-restarted");
}

TEST_F(Launch, FailedLaunchIsReportedToThePages) {
    fs::create_directories(rd);
    fw::testing::FakeApp app;
    // With an empty resource folder and no development backend named, nothing can be started. The
    // pages get one event without a payload, and no PID is recorded.
    backend_start_thread(app, free_port(), rd, ad, ReadinessTimings{2, 10ms, 5ms});
    auto events = app.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "backend-spawn-failed");
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_FALSE(BACKEND_PID.get());
}

TEST(WatchdogLog, RotatesAboveOneMillionBytes) {
    auto dir = fs::temp_directory_path() / ("wyk-wdlog-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    APP_DATA_DIR.set(dir);
    put(dir / "watchdog.log", std::string(1'000'000, 'x'));
    // The size is judged before the line is added: a file of exactly 1,000,000 bytes is not moved,
    // although this line takes it over the limit. At 1,000,001 bytes the next call moves it.
    watchdog_log("a");
    EXPECT_FALSE(fs::exists(dir / "watchdog.prev.log"));
    put(dir / "watchdog.log", std::string(1'000'001, 'x'));
    watchdog_log("b");
    EXPECT_EQ(fs::file_size(dir / "watchdog.prev.log"), 1'000'001u);
    std::string now = slurp(dir / "watchdog.log");
    EXPECT_EQ(now.back(), '\n');
    EXPECT_NE(now.find("] b\n"), std::string::npos);
    EXPECT_EQ(now.front(), '[');
    // This test does not use the fixture, so it has to clear the recorded folder and remove it
    // itself.
    APP_DATA_DIR.set(std::nullopt);
    fs::remove_all(dir);
}
