// Thread-safe FIFO queues with blocking take: an unbounded one and a capacity-limited one
// whose Put blocks while it is full (a capacity-1 queue is a one-shot hand-off).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace base {

template <typename T>
class BlockingQueue {
 public:
  // capacity 0 means unbounded.
  explicit BlockingQueue(size_t capacity = 0) : capacity_(capacity) {}

  void Put(T value) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return capacity_ == 0 || items_.size() < capacity_; });
    items_.push_back(std::move(value));
    not_empty_.notify_one();
  }

  // Puts without waiting; false when the queue is full.
  bool TryPut(T value) {
    std::lock_guard lock(mu_);
    if (capacity_ != 0 && items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  T Take() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    return PopLocked();
  }

  std::optional<T> TakeFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    return PopLocked();
  }

  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  T PopLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> items_;
};

}  // namespace base
