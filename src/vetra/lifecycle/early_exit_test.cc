/*
 * Death tests for the early exit. Each case builds a manager whose targets and report writer only
 * log a line to stderr and whose exit function logs the recorded metric names, then lets
 * CleanUpAndExit end a child process. The regexes check both the order of the clean-up steps and
 * the exit code.
 */
#include "vetra/lifecycle/early_exit.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {
namespace {

// The early exit ends the process, so each case runs in a child process.
void RunEarlyExit(const std::string& reason, bool cancelFails) {
  // Logs go to stderr because EXPECT_EXIT matches its regex against the child's stderr.
  base::log::SetDefaultLogger(base::log::StderrSink());
  auto metrics = std::make_shared<metrics::RecordingMetrics>();
  EarlyExitTargets t;
  t.stopAllTestRuns = [] { base::log::Console()->Info("stop-all"); };
  t.cancelAllTasks = [cancelFails](std::chrono::seconds limit) -> base::Status {
    base::log::Console()->Info("cancel " + std::to_string(limit.count()));
    if (cancelFails) return base::Err("still running");
    return base::Ok();
  };
  t.waitForResults = [](std::chrono::seconds limit) {
    base::log::Console()->Info("wait for results " + std::to_string(limit.count()));
    return true;
  };
  t.stopListening = [] {
    base::log::Console()->Info("stop listening");
    return base::Ok();
  };
  // This exit returns after logging the metrics, so it is platform::ExitProcess inside
  // CleanUpAndExit that ends the child with the code.
  auto m = NewEarlyExitManager(t, metrics, nullptr, [metrics](int) {
    for (const auto& n : metrics->Names()) base::log::Console()->Info("metric " + n);
  });
  m->AddReportWriter([](const std::string& reason) { base::log::Console()->Info("reports written: " + reason); });
  m->SetIsFullSuite(true);
  // An interrupt gets an empty summary, so only the stop-on-first-failure case prints rules.
  m->CleanUpAndExit(reason, reason == kReasonUserInterrupt ? "" : "2 tests failed");
}

TEST(EarlyExitDeathTest, InterruptCleansUpAndExitsZero) {
  // Each (.|\n)* lets the next step match on a later line while keeping the order: stop-all,
  // cancel with 300 s, a 30 s results wait, the writers, the listener, the success line, then the
  // metrics.
  EXPECT_EXIT(RunEarlyExit(kReasonUserInterrupt, false), ::testing::ExitedWithCode(0),
              "stop-all(.|\n)*cancel 300(.|\n)*wait for results 30(.|\n)*reports written: User Interrupt"
              "(.|\n)*stop listening(.|\n)*Tests execution aborted. Test resource clean up completed."
              "(.|\n)*metric signal_handler(.|\n)*metric full_suite_run_status");
}

TEST(EarlyExitDeathTest, StopOnFirstFailurePrintsTheSummaryBetweenRules) {
  EXPECT_EXIT(RunEarlyExit(kReasonStoppedOnFirstFailure, false), ::testing::ExitedWithCode(0),
              "\n={36}\n2 tests failed\n={36}\n(.|\n)*metric stop_on_first_failure");
}

// The failed cancel still lets the rest of the clean-up run, but the exit code becomes 1.
TEST(EarlyExitDeathTest, FailedCleanUpExitsOne) {
  EXPECT_EXIT(RunEarlyExit(kReasonUserInterrupt, true), ::testing::ExitedWithCode(1),
              "Error cancelling all tests. err=still running");
}

// The 390 s is kCleanUpBound: a 300 s cancel limit plus a 30 s results wait plus 60 s. Empty
// targets, no metrics and no execution are all accepted.
TEST(EarlyExitDeathTest, ForcedExitEndsWithOneAndSaysWhy) {
  EXPECT_EXIT(
      {
        base::log::SetDefaultLogger(base::log::StderrSink());
        NewEarlyExitManager({}, nullptr, nullptr)->ForceExit();
      },
      ::testing::ExitedWithCode(1), "The clean-up has run longer than 390 s: ending now");
}

}  // namespace
}  // namespace lifecycle
