/*
 * Hands queued functions to detached threads that share one `State` with the runner through a
 * `shared_ptr`, so a thread still busy when the runner goes keeps valid data. `run` queues a
 * function and wakes or starts a worker if it can, `worker` takes one function at a time, and the
 * destructor tells idle workers to leave. The counters and the queue change only under `mu`.
 */
#include "task_runner.h"

#include <chrono>
#include <thread>

namespace wyk::fw {

struct TaskRunner::State {
    std::mutex mu;
    std::condition_variable wake;   // work queued or stopping
    std::condition_variable idle;   // a task finished
    std::deque<std::function<void()>> queue;
    size_t max_workers = 4;
    size_t workers = 0;
    size_t waiting = 0;             // workers blocked on `wake`
    size_t running = 0;
    bool stopping = false;
};

TaskRunner::TaskRunner(size_t max_workers) : state_(std::make_shared<State>()) {
    state_->max_workers = max_workers == 0 ? 1 : max_workers;
}

TaskRunner::~TaskRunner() {
    std::unique_lock l(state_->mu);
    state_->stopping = true;
    state_->queue.clear();
    state_->wake.notify_all();
    state_->idle.wait_for(l, std::chrono::seconds(2), [&] { return state_->running == 0; });
}

void TaskRunner::run(std::function<void()> fn) {
    std::lock_guard l(state_->mu);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(fn));
    // A woken worker still counts as waiting until it gets the lock, so the queue length matters:
    // with one waiting and two queued, the second task needs another thread.
    if (state_->queue.size() <= state_->waiting) {
        state_->wake.notify_one();
    } else if (state_->workers < state_->max_workers) {
        ++state_->workers;
        std::thread(&TaskRunner::worker, state_).detach();
    }
}

void TaskRunner::wait_idle() {
    std::unique_lock l(state_->mu);
    state_->idle.wait(l, [&] { return state_->queue.empty() && state_->running == 0; });
}

void TaskRunner::worker(std::shared_ptr<State> s) {
    std::unique_lock l(s->mu);
    for (;;) {
        ++s->waiting;
        s->wake.wait(l, [&] { return s->stopping || !s->queue.empty(); });
        --s->waiting;
        if (s->queue.empty()) break;  // stopping
        auto fn = std::move(s->queue.front());
        s->queue.pop_front();
        ++s->running;
        // Unlocked so that `fn` may call `run`; an exception leaving `fn` would end the process.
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
