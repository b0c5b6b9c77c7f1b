/*
 * Tests of PollWithTimeout on a fake clock. They record when the callback runs and check the value
 * or error, the attempt count, the log and the elapsed fake time for an answer, an error, a
 * time-out, a zero interval and a callback that overruns its period.
 */
#include "fernqual/common/timeout_sleep.h"

#include <gtest/gtest.h>

#include <vector>

namespace fernqual {
namespace {

using namespace std::chrono_literals;

// Time moves only when someone sleeps.
class FakeClock : public Clock {
 public:
  TimePoint Now() override { return now; }
  void SleepUntil(TimePoint t) override {
    // Never moves backwards, so a sleep to a past time does nothing.
    if (t > now) now = t;
  }
  std::chrono::nanoseconds Elapsed() const { return now - TimePoint{}; }
  TimePoint now{};
};

struct Fixture {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<base::log::MemorySink> sink = std::make_shared<base::log::MemorySink>();
  // Logs at debug level into memory, so the poll's failure message can be searched.
  TimeoutSleep sleep{clock, std::make_shared<base::log::Logger>("t", sink, base::log::Level::kDebug)};
};

TEST(PollWithTimeout, ValueAfterSomeTicksCountsAttempts) {
  Fixture f;
  int calls = 0;
  std::vector<std::chrono::nanoseconds> at;
  auto out = f.sleep.PollWithTimeout(30s, 10s, 600s, [&]() -> base::Result<std::optional<bool>> {
    at.push_back(f.clock->Elapsed());
    if (++calls < 3) return std::optional<bool>{};
    return std::optional<bool>{true};
  });
  ASSERT_TRUE(out.result.has_value());
  EXPECT_TRUE(*out.result);
  EXPECT_EQ(out.attempts, 3);
  // The 30 s initial wait plus one 10 s interval puts the first call at 40 s.
  EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{40s, 50s, 60s}));
}

TEST(PollWithTimeout, ErrorStopsAtOnceAndIsLogged) {
  Fixture f;
  auto out = f.sleep.PollWithTimeout(0s, 5s, 30s, [&]() -> base::Result<std::optional<bool>> {
    return base::Err("deployment failed");
  });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(), "deployment failed");
  // The error comes from the first tick at 5 s, so one attempt is reported.
  EXPECT_EQ(out.attempts, 1);
  EXPECT_NE(f.sink->Text().find("PollingCallbackfunc failed for 1 time"), std::string::npos);
}

TEST(PollWithTimeout, TimesOutWithTheAttemptsMade) {
  Fixture f;
  int calls = 0;
  auto out = f.sleep.PollWithTimeout(10s, 5s, 30s, [&]() -> base::Result<std::optional<bool>> {
    ++calls;
    return std::optional<bool>{};
  });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(), "timed out");
  // Ticks at 5..25 s run; the one at 30 s loses against the time-out.
  EXPECT_EQ(calls, 5);
  // The counter rises after each of the five unanswered calls, so it ends one above the calls
  // made.
  EXPECT_EQ(out.attempts, 6);
  // The 10 s initial wait plus the 30 s time-out.
  EXPECT_EQ(f.clock->Elapsed(), 40s);
}

TEST(PollWithTimeout, ZeroIntervalOnlyWaitsForTheTimeout) {
  Fixture f;
  bool called = false;
  auto out = f.sleep.PollWithTimeout(0s, 0s, 600s, [&]() -> base::Result<std::optional<bool>> {
    called = true;
    return std::optional<bool>{true};
  });
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().message(), "timed out");
  EXPECT_EQ(out.attempts, 1);
  EXPECT_FALSE(called);
  // No tick is ever scheduled, so all the time goes to waiting for the deadline.
  EXPECT_EQ(f.clock->Elapsed(), 600s);
}

TEST(PollWithTimeout, SlowCallbackSkipsMissedTicks) {
  Fixture f;
  std::vector<std::chrono::nanoseconds> at;
  auto out = f.sleep.PollWithTimeout(0s, 10s, 100s, [&]() -> base::Result<std::optional<bool>> {
    at.push_back(f.clock->Elapsed());
    // The clock jumps to 35 s, past the 20 s and 30 s ticks, so the second call comes at 40 s; its
    // false still counts as an answer.
    if (at.size() == 1) f.clock->now += 25s;  // the first call takes 25 s
    if (at.size() == 2) return std::optional<bool>{false};
    return std::optional<bool>{};
  });
  ASSERT_TRUE(out.result.has_value());
  EXPECT_FALSE(*out.result);
  EXPECT_EQ(at, (std::vector<std::chrono::nanoseconds>{10s, 40s}));
}

}  // namespace
}  // namespace fernqual
