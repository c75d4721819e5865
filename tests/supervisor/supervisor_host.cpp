// Runs the supervisor's start thread in a process of its own, so a test can SIGKILL the supervising
// process and check that the backend goes with it.
// Usage: wyk_supervisor_host <resource dir> <app data dir> <port>
// Prints the backend's PID once it is ready and its start thread has ended, then waits to be killed.
#include "framework/testing/fake_app.h"
#include "lib/state.h"
#include "lib/supervisor/supervisor.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <resource dir> <app data dir> <port>\n", argv[0]);
        return 2;
    }
    std::filesystem::path rd = argv[1], ad = argv[2];
    auto port = static_cast<uint16_t>(std::atoi(argv[3]));
    wyk::RESOURCE_DIR.set(rd);
    wyk::APP_DATA_DIR.set(ad);
    static wyk::fw::testing::FakeApp app;
    std::thread([&] { wyk::backend_start_thread(app, port, rd, ad); }).join();
    auto pid = wyk::BACKEND_PID.get();
    if (!pid) return 1;
    std::printf("%u\n", *pid);
    std::fflush(stdout);
    for (;;) ::pause();
}
