#pragma once
// A small pool of worker threads for blocking work (file reads, HTTP, waiting on processes). Workers
// start on demand up to a cap; queued work beyond that waits its turn. No GTK here; header-only so
// code that links only the fake app can use it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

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

struct TaskRunner::State {
    std::mutex mu;
    std::condition_variable wake;  // work queued or stopping
    std::condition_variable idle;  // a task finished
    std::deque<std::function<void()>> queue;
    size_t max_workers = 4;
    size_t workers = 0;
    size_t waiting = 0;  // workers blocked on `wake`
    size_t running = 0;
    bool stopping = false;
};

inline TaskRunner::TaskRunner(size_t max_workers) : state_(std::make_shared<State>()) {
    state_->max_workers = max_workers == 0 ? 1 : max_workers;
}

inline TaskRunner::~TaskRunner() {
    std::unique_lock l(state_->mu);
    state_->stopping = true;
    state_->queue.clear();
    state_->wake.notify_all();
    state_->idle.wait_for(l, std::chrono::seconds(2), [&] { return state_->running == 0; });
}

inline void TaskRunner::run(std::function<void()> fn) {
    std::lock_guard l(state_->mu);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(fn));
    if (state_->queue.size() <= state_->waiting) {
        state_->wake.notify_one();
    } else if (state_->workers < state_->max_workers) {
        ++state_->workers;
        std::thread(&TaskRunner::worker, state_).detach();
    }
}

inline void TaskRunner::wait_idle() {
    std::unique_lock l(state_->mu);
    state_->idle.wait(l, [&] { return state_->queue.empty() && state_->running == 0; });
}

inline void TaskRunner::worker(std::shared_ptr<State> s) {
    std::unique_lock l(s->mu);
    for (;;) {
        ++s->waiting;
        s->wake.wait(l, [&] { return s->stopping || !s->queue.empty(); });
        --s->waiting;
        if (s->queue.empty()) break;  // stopping
        auto fn = std::move(s->queue.front());
        s->queue.pop_front();
        ++s->running;
        l.unlock();
        fn();
        fn = nullptr;  // captured state goes before the count drops
        l.lock();
        --s->running;
        s->idle.notify_all();
    }
    --s->workers;
}

}  // namespace wyk::fw
