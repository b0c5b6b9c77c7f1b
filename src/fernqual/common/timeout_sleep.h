// Sleeping and polling with a time-out for the tests: PollWithTimeout calls a callback on a
// fixed period until it answers, fails, or the time-out fires. The clock is a seam, so tests
// never wait for real time.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "base/log.h"
#include "fernqual/common/poll.h"

namespace fernqual {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepUntil(TimePoint t) = 0;
};
std::shared_ptr<Clock> RealClock();

struct PollOutcome {
  base::Result<bool> result;  // the callback's value, its error, or "timed out"
  int attempts = 1;
};

class TimeoutSleep {
 public:
  explicit TimeoutSleep(std::shared_ptr<Clock> clock = RealClock(), std::shared_ptr<base::log::Logger> logger = nullptr);

  void Sleep(std::chrono::nanoseconds d);
  // Sleeps `initialWait`, then calls `callback` every `interval` until it returns a value or
  // an error, or `timeout` (counted after the initial wait) fires. A zero interval only waits
  // for the time-out.
  PollOutcome PollWithTimeout(std::chrono::nanoseconds initialWait, std::chrono::nanoseconds interval,
                              std::chrono::nanoseconds timeout, const PollCallback& callback);

 private:
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<base::log::Logger> logger_;
};

}  // namespace fernqual
