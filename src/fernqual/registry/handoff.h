// A one-slot hand-off between two threads: Send waits until the receiver has taken the value,
// so the sender knows the result reached someone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace fernqual::registry {

template <typename T>
class Handoff {
 public:
  void Send(T value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_.has_value(); });  // one sender at a time
    slot_ = std::move(value);
    uint64_t ticket = ++sent_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ >= ticket; });
  }

  T Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_.has_value(); });
    T value = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return value;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
};

}  // namespace fernqual::registry
