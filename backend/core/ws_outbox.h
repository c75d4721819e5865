#pragma once
// The outgoing frames of one WebSocket. The frame being written stays in place until its write completes,
// whatever happens meanwhile (a read error, a close): the socket reads from it until then.
#include <cstddef>
#include <deque>
#include <string>

namespace wyk::backend {

class WsOutbox {
public:
    // Queues a frame; true when no write is under way, so the caller starts one with front().
    bool push(std::string frame) {
        queue_.push_back(std::move(frame));
        return !writing_;
    }
    // The frame to write next; mark_writing() before handing it to the socket.
    const std::string& front() const { return queue_.front(); }
    void mark_writing() { writing_ = true; }
    bool writing() const { return writing_; }
    bool empty() const { return queue_.empty(); }
    size_t size() const { return queue_.size(); }
    // The write of front() completed (or failed): drops it. True when another frame waits to be written.
    bool written() {
        writing_ = false;
        if (!queue_.empty()) queue_.pop_front();
        return !queue_.empty();
    }
    // Forgets the frames no write has started on; the one being written stays until written().
    void drop_waiting() { queue_.erase(queue_.begin() + (writing_ && !queue_.empty() ? 1 : 0), queue_.end()); }

private:
    std::deque<std::string> queue_;
    bool writing_ = false;
};

}  // namespace wyk::backend
