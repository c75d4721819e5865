#pragma once
// A small pool of worker threads for blocking work (file reads, HTTP, waiting on processes). Workers
// start on demand up to a cap; queued work beyond that waits its turn. No GTK here.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace wyk::fw {

class TaskRunner {
public:
    explicit TaskRunner(size_t max_workers = 4);
    // Drops work not yet started, waits a moment for running work, then leaves the rest to finish on
    // its own so a stuck task cannot hold up the exit.
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues fn for a worker. Callable from any thread, including a worker.
    void run(std::function<void()> fn);
    // Blocks until nothing is queued or running (tests and shutdown).
    void wait_idle();

private:
    struct State;
    static void worker(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace wyk::fw
