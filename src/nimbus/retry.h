// Retry policies for cloud operations: how many retries, which failures are retried and how
// long to pause. Callers with their own rules implement Retryer.
#pragma once

#include <chrono>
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

}  // namespace nimbus
