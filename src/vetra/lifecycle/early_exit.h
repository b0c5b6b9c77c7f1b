// Ending a run before its natural end (user interrupt, stop on first failure): stop the
// test runs, cancel the tasks, stop the server, store the final state, report and exit.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace metrics {
class MetricClient;
}

namespace lifecycle {

class Execution;

inline constexpr const char* kReasonUserInterrupt = "User Interrupt";
inline constexpr const char* kReasonStoppedOnFirstFailure = "Stopped On First Failure";

// How long the cancelled test cases get to clean up, and how long their results then take to
// reach the reports.
inline constexpr std::chrono::seconds kCancelTimeLimit{300};
inline constexpr std::chrono::seconds kResultsWait{30};
// The whole clean-up of an early exit ends within this; a further signal before then does
// not cut it short.
inline constexpr std::chrono::seconds kCleanUpBound = kCancelTimeLimit + kResultsWait + std::chrono::seconds(60);

// What the early exit acts on, supplied by the components that exist when it is built.
struct EarlyExitTargets {
  std::function<void()> stopAllTestRuns;                            // tracker's stop-all flag
  std::function<base::Status(std::chrono::seconds)> cancelAllTasks;  // task manager
  std::function<bool(std::chrono::seconds)> waitForResults;          // task manager: runs recorded
  std::function<base::Status()> stopListening;                      // runner server
};

// Writes a run's reports with what it has recorded; given the exit reason.
using ReportWriter = std::function<void(const std::string& reason)>;

class EarlyExitManager {
 public:
  virtual ~EarlyExitManager() = default;
  // Never returns: the process ends. A second caller waits until it has ended.
  [[noreturn]] virtual void CleanUpAndExit(const std::string& reason, const std::string& summaryMessage) = 0;
  virtual void SetIsFullSuite(bool fullSuite) = 0;
  // Adds a writer that CleanUpAndExit runs once the cancelled runs are recorded.
  virtual void AddReportWriter(ReportWriter writer) = 0;
  // True from the moment CleanUpAndExit is entered: a run ending meanwhile leaves its reports
  // to the early exit, which writes them once the cancelled runs are recorded.
  virtual bool HasBegun() const = 0;
  // Ends the process at once with code 1, the execution stored as interrupted: for a signal
  // that comes after the clean-up has overrun its bound.
  [[noreturn]] virtual void ForceExit() = 0;
};

// `exit` ends the process (tests replace it; it must not return).
std::shared_ptr<EarlyExitManager> NewEarlyExitManager(EarlyExitTargets targets,
                                                      std::shared_ptr<metrics::MetricClient> metricsClient,
                                                      Execution* execution,
                                                      std::function<void(int)> exit = nullptr);

// "\n" + 36 "=" + "\n" + message + "\n" + 36 "=" + "\n".
std::string BetweenRules(const std::string& message);

}  // namespace lifecycle
