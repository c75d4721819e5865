#pragma once
// A response body sent while it is being made (server-sent events). The route answers a Response whose
// `stream` is set; the producer writes pieces from any thread and ends with close(). The server sends each
// piece as one HTTP chunk as soon as it can; when the client goes away the stream reads as cancelled.
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace wyk::backend {

class BodyStream {
public:
    // Queues a piece; false once the client is gone (the piece is dropped).
    bool write(std::string piece) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || closed_) return !cancelled_;
            pending_ += piece;
            wake = wake_;
        }
        if (wake) wake();
        return true;
    }

    // Ends the body after the pieces already written.
    void close() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            wake = wake_;
        }
        if (wake) wake();
    }

    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // Runs fn once when the client goes away (at once when it is gone already).
    void on_cancel(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                on_cancel_ = std::move(fn);
                return;
            }
        }
        if (fn) fn();
    }

    // ---- server side ----

    // `wake` is called (from the producer's thread) whenever a piece or the end is ready.
    void attach(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    // Moves the pending text out; `finished` when the producer closed and nothing is left.
    void take(std::string& out, bool& finished) {
        std::lock_guard lock(mutex_);
        out = std::move(pending_);
        pending_.clear();
        finished = closed_;
    }

    // The client is gone (or the server stops).
    void cancel() {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            pending_.clear();
            wake_ = nullptr;
            fn = std::move(on_cancel_);
        }
        if (fn) fn();
    }

private:
    mutable std::mutex mutex_;
    std::string pending_;
    bool closed_ = false;
    bool cancelled_ = false;
    std::function<void()> wake_;
    std::function<void()> on_cancel_;
};

}  // namespace wyk::backend
