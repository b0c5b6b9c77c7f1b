// Retry policies for cloud operations: how many retries, which failures are retried and how
// long to pause. Callers with their own rules implement Retryer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "nimbus/api_error.h"

namespace nimbus {

class Retryer {
 public:
  virtual ~Retryer() = default;
  virtual int MaxRetries() const = 0;
  // `retry_count`: retries made so far for this request (0 after the first attempt).
  virtual bool ShouldRetry(const ApiError& error, int retry_count) const = 0;
  virtual std::chrono::nanoseconds RetryDelay(const ApiError& error, int retry_count) const = 0;
};

// 3 retries of transport failures, 5xx, 429 and "Throttling", pausing a random time below
// 2^n * 100 ms (at most 5 s).
std::shared_ptr<const Retryer> DefaultRetryer();
std::shared_ptr<const Retryer> NoRetryer();

// A random whole number in [0, n); n >= 1.
using RandomBelow = std::function<int64_t(int64_t n)>;

// The qualification program's policy for every cloud client: 5 retries of replies with status
// 5xx, 429 or 400 "Throttling" (never a 403, never a request that got no reply at all),
// pausing before retry n (from 0) a random whole number of seconds in [0, 2^n), at least 1 s
// and at most 30 s. `random` defaults to a process-wide generator.
std::shared_ptr<const Retryer> CustomRetryer(RandomBelow random = {});

}  // namespace nimbus
