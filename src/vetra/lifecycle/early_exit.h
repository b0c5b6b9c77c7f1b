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

// What the early exit acts on, supplied by the components that exist when it is built.
struct EarlyExitTargets {
  std::function<void()> stopAllTestRuns;                            // tracker's stop-all flag
  std::function<base::Status(std::chrono::seconds)> cancelAllTasks;  // task manager
  std::function<base::Status()> stopListening;                      // runner server
};

class EarlyExitManager {
 public:
  virtual ~EarlyExitManager() = default;
  // Never returns: the process ends. A second caller waits until it has ended.
  [[noreturn]] virtual void CleanUpAndExit(const std::string& reason, const std::string& summaryMessage) = 0;
  virtual void SetIsFullSuite(bool fullSuite) = 0;
};

// `exit` ends the process (tests replace it; it must not return).
std::shared_ptr<EarlyExitManager> NewEarlyExitManager(EarlyExitTargets targets,
                                                      std::shared_ptr<metrics::MetricClient> metricsClient,
                                                      Execution* execution,
                                                      std::function<void(int)> exit = nullptr);

// "\n" + 36 "=" + "\n" + message + "\n" + 36 "=" + "\n".
std::string BetweenRules(const std::string& message);

}  // namespace lifecycle
