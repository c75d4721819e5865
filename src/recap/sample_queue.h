// Bounded first-in first-out queue of samples: appending to a full queue drops its oldest sample.
#pragma once

#include <cstdint>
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
    uint64_t dropped = 0;
    for (int16_t v : s) {
      if (size_ == buf_.size()) {
        head_ = (head_ + 1) % buf_.size();
        --size_;
        ++dropped;
      }
      buf_[(head_ + size_) % buf_.size()] = v;
      ++size_;
    }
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
    for (size_t i = 0; i < n; ++i) out[i] = pop();
  }
  void drop_front(size_t n) {
    if (n > size_) n = size_;
    head_ = (head_ + n) % buf_.size();
    size_ -= n;
  }

 private:
  std::vector<int16_t> buf_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace wyk::recap
