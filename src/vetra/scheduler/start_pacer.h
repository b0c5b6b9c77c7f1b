// The start spacing of one device pool: consecutive process starts at least a spacing apart,
// counted from start to start so that the work between two starts does not add to it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace scheduler {

class StartPacer {
 public:
  using Clock = std::chrono::steady_clock;
  // `now` and `sleepUntil` default to the steady clock and a real sleep.
  explicit StartPacer(std::chrono::nanoseconds spacing, std::function<Clock::time_point()> now = nullptr,
                      std::function<void(Clock::time_point)> sleepUntil = nullptr);

  // Waits until a spacing has passed since the last start counted; at once for the first.
  void WaitForTurn();
  // Counts a start made now.
  void Started();

 private:
  const std::chrono::nanoseconds spacing_;
  std::function<Clock::time_point()> now_;
  std::function<void(Clock::time_point)> sleepUntil_;
  std::optional<Clock::time_point> last_;
};

}  // namespace scheduler
