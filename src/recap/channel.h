// Unbounded multi-producer channel with reference-counted sending ends.
// The receiver sees the channel closed once every sender is gone and nothing is left in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wyk::recap {

using Block = std::vector<int16_t>;

// Both ends share one State through a shared_ptr, and its mutex guards the queue, the sender count
// and the receiver flag. The queue has no upper bound, so a send does not wait for room, and a
// slow receiver shows as growth in pending().
template <typename T>
class Channel {
public:
    class Sender;
    class Receiver;
    // The count starts at 1 here because the Sender constructor that takes a State does not count
    // itself.
    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        s->senders = 1;
        return {Sender(s), Receiver(s)};
    }

    enum class RecvStatus { Item, Timeout, Closed };

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::deque<T> q;
        size_t senders = 0;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
        // A copy is one more sender, so it is counted under the lock; a copy of an empty Sender
        // stays empty.
        Sender(const Sender& o) : s_(o.s_) {
            if (s_) {
                std::lock_guard l(s_->m);
                ++s_->senders;
            }
        }
        // A move hands over the source's place in the count, leaving the source empty so that its
        // destructor counts nothing down.
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        // The by-value parameter already holds its own count, so the old state can be released
        // first, even on self-assignment.
        Sender& operator=(Sender o) noexcept {
            release();
            s_ = std::move(o.s_);
            return *this;
        }
        ~Sender() { release(); }

        // False when the receiver is gone (the item is dropped).
        bool send(T v) const {
            if (!s_) return false;
            {
                std::lock_guard l(s_->m);
                if (!s_->receiver_alive) return false;
                s_->q.push_back(std::move(v));
            }
            s_->cv.notify_one();
            return true;
        }
        // The last sender to leave wakes the receiver, which would otherwise sleep until its
        // deadline before seeing the close.
        void release() {
            if (!s_) return;
            bool last;
            {
                std::lock_guard l(s_->m);
                last = --s_->senders == 0;
            }
            if (last) s_->cv.notify_all();
            s_.reset();
        }
        explicit operator bool() const { return s_ != nullptr; }

    private:
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver() = default;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& o) noexcept {
            release();
            s_ = std::move(o.s_);
            return *this;
        }
        Receiver(const Receiver&) = delete;
        ~Receiver() { release(); }

        // Queued items come out before Closed is reported, even when no sender is left. Needs a
        // receiver that holds a state.
        RecvStatus recv_for(std::chrono::nanoseconds timeout, T& out) {
            std::unique_lock l(s_->m);
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (s_->q.empty()) {
                if (s_->senders == 0) return RecvStatus::Closed;
                // A look without waiting stays out of the kernel.
                if (timeout <= std::chrono::nanoseconds::zero()) return RecvStatus::Timeout;
                // The queue is looked at again after a timeout, since an item may have arrived
                // while the lock was being retaken.
                if (s_->cv.wait_until(l, deadline) == std::cv_status::timeout && s_->q.empty())
                    return s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
            }
            out = std::move(s_->q.front());
            s_->q.pop_front();
            return RecvStatus::Item;
        }
        RecvStatus try_recv(T& out) { return recv_for(std::chrono::nanoseconds(0), out); }
        size_t pending() const {
            std::lock_guard l(s_->m);
            return s_->q.size();
        }
        // Clearing the flag makes later sends return false, and the items still queued are
        // dropped.
        void release() {
            if (!s_) return;
            {
                std::lock_guard l(s_->m);
                s_->receiver_alive = false;
                s_->q.clear();
            }
            s_.reset();
        }
        explicit operator bool() const { return s_ != nullptr; }

    private:
        std::shared_ptr<State> s_;
    };
};

using BlockChannel = Channel<Block>;
using BlockSender = BlockChannel::Sender;
using BlockReceiver = BlockChannel::Receiver;

}  // namespace wyk::recap
