/*
 * Sleeping and fixed-period polling over a replaceable clock. SteadyClock gives real time through
 * one shared instance, and PollWithTimeout takes every tick and the deadline from the clock, so a
 * fake clock drives it in tests with no real waiting.
 */
#include "fernqual/common/timeout_sleep.h"

#include <thread>

#include "base/format.h"

namespace fernqual {

namespace {
class SteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint t) override { std::this_thread::sleep_until(t); }
};
}  // namespace

std::shared_ptr<Clock> RealClock() {
  // Built on the first call and shared by every later caller.
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

TimeoutSleep::TimeoutSleep(std::shared_ptr<Clock> clock, std::shared_ptr<base::log::Logger> logger)
    : clock_(std::move(clock)), logger_(logger ? std::move(logger) : base::log::Console()) {}

void TimeoutSleep::Sleep(std::chrono::nanoseconds d) {
  // Zero or negative durations return without reading the clock.
  if (d > std::chrono::nanoseconds::zero()) clock_->SleepUntil(clock_->Now() + d);
}

PollOutcome TimeoutSleep::PollWithTimeout(std::chrono::nanoseconds initialWait, std::chrono::nanoseconds interval,
                                          std::chrono::nanoseconds timeout, const PollCallback& callback) {
  Sleep(initialWait);
  const auto start = clock_->Now();
  const auto deadline = start + timeout;
  int attempts = 1;
  if (interval <= std::chrono::nanoseconds::zero()) {
    clock_->SleepUntil(deadline);
    return {base::Err("timed out"), attempts};
  }
  auto next = start + interval;
  for (;;) {
    // A tick due exactly at the deadline is not run; the poll times out instead.
    if (deadline <= next) {
      clock_->SleepUntil(deadline);
      return {base::Err("timed out"), attempts};
    }
    clock_->SleepUntil(next);
    auto r = callback();
    if (!r) {
      logger_->Debug(base::Sprintf("PollingCallbackfunc failed for %v time", attempts));
      return {base::Err(r.error()), attempts};
    }
    if (r->has_value()) return {**r, attempts};
    ++attempts;
    // A periodic timer drops the ticks that a slow callback missed.
    const auto now = clock_->Now();
    next += interval;
    // Moves next to the first tick after now. With start 0, interval 10 s and a call ending at 35
    // s, next is 20 s and becomes 20 + (15/10 + 1)*10 = 40 s.
    if (next <= now) next += ((now - next) / interval + 1) * interval;
  }
}

}  // namespace fernqual
