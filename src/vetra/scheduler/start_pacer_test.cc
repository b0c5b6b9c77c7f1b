#include "vetra/scheduler/start_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace scheduler {
namespace {

using namespace std::chrono_literals;
using Clock = StartPacer::Clock;

// A clock that moves only when the pacer sleeps or the test says so.
struct FakeTime {
  Clock::time_point now{};
  std::vector<Clock::duration> sleeps;
  StartPacer Pacer(std::chrono::nanoseconds spacing) {
    return StartPacer(
        spacing, [this] { return now; },
        [this](Clock::time_point until) {
          sleeps.push_back(until - now);
          now = until;
        });
  }
};

TEST(StartPacerTest, StartsAreASpacingApartCountedFromStartToStart) {
  FakeTime t;
  StartPacer pacer = t.Pacer(100ms);
  pacer.WaitForTurn();  // the first start does not wait
  pacer.Started();
  t.now += 30ms;  // work between two starts (taking a device, spawning) is part of the spacing
  pacer.WaitForTurn();
  EXPECT_EQ(t.now, Clock::time_point{} + 100ms);
  pacer.Started();
  t.now += 250ms;  // waited longer than a spacing for a device: no further pause
  pacer.WaitForTurn();
  pacer.Started();
  pacer.WaitForTurn();  // right after a start: a whole spacing
  EXPECT_EQ(t.sleeps, (std::vector<Clock::duration>{70ms, 100ms}));
}

TEST(StartPacerTest, WaitingWithoutAStartDoesNotMoveTheTurn) {
  FakeTime t;
  StartPacer pacer = t.Pacer(100ms);
  pacer.Started();
  pacer.WaitForTurn();
  pacer.WaitForTurn();  // a run that did not start (interrupted, no device) waits no further
  EXPECT_EQ(t.sleeps, (std::vector<Clock::duration>{100ms}));
  StartPacer none = t.Pacer(0ns);
  none.Started();
  none.WaitForTurn();
  EXPECT_EQ(t.sleeps.size(), 1u);
}

}  // namespace
}  // namespace scheduler
