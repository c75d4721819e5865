// Bounded first-in first-out queue of samples: appending to a full queue drops its oldest sample.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace wyk::recap {

class SampleQueue {
public:
    explicit SampleQueue(size_t capacity = 9600) : buf_(capacity) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return buf_.size(); }
    void clear() { head_ = size_ = 0; }

    // Appends, dropping the oldest samples beyond the capacity; answers how many were dropped.
    uint64_t push(std::span<const int16_t> s) {
        const size_t cap = buf_.size();
        uint64_t dropped = 0;
        if (s.size() >= cap) {  // only the newest `cap` samples stay
            dropped = size_ + (s.size() - cap);
            std::memcpy(buf_.data(), s.data() + (s.size() - cap), cap * sizeof(int16_t));
            head_ = 0;
            size_ = cap;
            return dropped;
        }
        if (size_ + s.size() > cap) {
            dropped = size_ + s.size() - cap;
            drop_front(size_t(dropped));
        }
        const size_t tail = (head_ + size_) % cap;
        const size_t first = std::min(s.size(), cap - tail);
        copy(buf_.data() + tail, s.data(), first);
        copy(buf_.data(), s.data() + first, s.size() - first);
        size_ += s.size();
        return dropped;
    }
    int16_t front() const { return buf_[head_]; }
    int16_t pop() {
        int16_t v = buf_[head_];
        head_ = (head_ + 1) % buf_.size();
        --size_;
        return v;
    }
    // Moves the oldest n samples into out (n <= size()).
    void pop_into(size_t n, int16_t* out) {
        const size_t first = std::min(n, buf_.size() - head_);
        copy(out, buf_.data() + head_, first);
        copy(out + first, buf_.data(), n - first);
        drop_front(n);
    }
    void drop_front(size_t n) {
        if (n > size_) n = size_;
        head_ = (head_ + n) % buf_.size();
        size_ -= n;
    }

private:
    // An empty run may come with a null pointer (an empty span or vector): memcpy must not see it.
    static void copy(int16_t* to, const int16_t* from, size_t n) {
        if (n > 0) std::memcpy(to, from, n * sizeof(int16_t));
    }
    std::vector<int16_t> buf_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace wyk::recap
