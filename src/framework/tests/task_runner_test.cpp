/*
 * Checks that TaskRunner works off the calling thread and in parallel up to its cap, and that
 * FakeApp's timers follow a clock moved by hand. The tasks capture locals by reference, so
 * wait_idle() must come before results are read or the test returns.
 */
#include "framework/task_runner.h"
#include "framework/testing/fake_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace wyk::fw {
namespace {

TEST(TaskRunner, RunsWorkOffTheCallingThreadInParallelUpToTheCap) {
    TaskRunner runner(2);
    // Two tasks that each wait for the other only finish when both run at once.
    std::promise<void> a, b;
    auto fa = a.get_future().share(), fb = b.get_future().share();
    std::atomic<int> done{0};
    auto caller = std::this_thread::get_id();
    std::atomic<bool> off_thread{true};
    runner.run([&] {
        off_thread = off_thread && std::this_thread::get_id() != caller;
        a.set_value();
        fb.wait();
        ++done;
    });
    runner.run([&] {
        b.set_value();
        fa.wait();
        ++done;
    });
    for (int i = 0; i < 20; ++i) runner.run([&] { ++done; });
    runner.wait_idle();
    // The two tasks that wait for each other and the 20 short ones behind them.
    EXPECT_EQ(done, 22);
    EXPECT_TRUE(off_thread);
}

TEST(TaskRunner, WorkQueuedFromAWorkerRuns) {
    // With a single worker, a run() that waited for its task would block here for good.
    TaskRunner runner(1);
    std::atomic<int> n{0};
    runner.run([&] {
        runner.run([&] { ++n; });
        ++n;
    });
    // wait_idle sees the inner task queued before the outer one counts as finished.
    runner.wait_idle();
    EXPECT_EQ(n, 2);
}

TEST(FakeAppTimers, RunInDueOrderOnlyOnceTheClockPassesThem) {
    testing::FakeApp app;
    std::vector<int> order;
    app.post_after(50, [&] { order.push_back(50); });
    app.post_after(10, [&] { order.push_back(10); });
    app.post_after(0, [&] { order.push_back(0); });
    EXPECT_EQ(app.drain(), 0);
    app.advance(10);
    app.drain();
    EXPECT_EQ(order, (std::vector<int>{0, 10}));
    // The clock is now at 10 + 39 = 49, one short of the last timer.
    app.advance(39);
    EXPECT_EQ(app.drain(), 0);
    app.advance(1);
    app.drain();
    EXPECT_EQ(order, (std::vector<int>{0, 10, 50}));
}

}  // namespace
}  // namespace wyk::fw
