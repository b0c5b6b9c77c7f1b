// The scheduler: a run per selected test case, a queue and monitor per device pool reserving a
// device and resources for each run and starting it, release afterwards, stop on first failure.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vetra/scheduler/task.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/suite/types.h"

namespace device {
class Manager;
}
namespace executor {
class Executor;
}
namespace lifecycle {
class EarlyExitManager;
class Execution;
}
namespace testrun {
class TestRunTracker;
class Testrun;
}
namespace vetracontext {
class Context;
}

namespace scheduler {

// What the scheduler needs of the runner server: read when a run is made, since the server
// starts listening after the scheduler exists.
struct ServerNetwork {
  std::function<int()> ListeningPort;
  std::function<std::string()> Secret;
};

// The runner's environment, then one NAME=value entry per variable of the suite, the test
// case and `defaults` (later lists win); one entry per name, the last one counting.
std::vector<std::string> CombineEnvironmentVariables(const std::vector<std::string>& base,
                                                     const std::vector<suite::EnvironmentVariable>& suiteVars,
                                                     const std::vector<suite::EnvironmentVariable>& testCaseVars,
                                                     const std::vector<suite::EnvironmentVariable>& defaults);

// A run of `testCase` whose environment also holds VETRA_SERVER_PORT, VETRA_SECRET and
// VETRA_UNIQUE_ID, taking precedence over inherited values.
std::shared_ptr<testrun::Testrun> NewTestrun(const std::string& execId, const std::string& taskId,
                                             std::shared_ptr<const suite::TestCase> testCase,
                                             std::shared_ptr<const nlohmann::json> userData,
                                             const std::vector<suite::EnvironmentVariable>& suiteEnv,
                                             const ServerNetwork& network, bool isValidationSuite,
                                             std::shared_ptr<vetracontext::Context> context);

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Enqueues a run for each selected test case not in the skip list, then blocks until the
  // task has recorded all of them (at once when there are none).
  virtual void ScheduleTask(std::shared_ptr<task::TestTask> task) = 0;
  // No process starts from now on; waiting and later runs end with "test interrupted".
  virtual void StopScheduling() = 0;
};

struct SchedulerOptions {
  // The least time between two starts on one pool, which spreads process launches.
  std::chrono::nanoseconds startSpacing = std::chrono::milliseconds(100);
  // Longest pause before a run whose resources are busy is looked at again; a release
  // ends it early.
  std::chrono::nanoseconds retryPause = std::chrono::milliseconds(25);
  // Where a panic on a scheduler thread is recorded.
  lifecycle::Execution* execution = nullptr;
};

std::shared_ptr<Scheduler> NewScheduler(std::shared_ptr<device::Manager> devManager,
                                        std::shared_ptr<executor::Executor> taskExecutor,
                                        std::shared_ptr<task::TaskManager> taskManager, ServerNetwork serverNetworkConfig,
                                        std::shared_ptr<testrun::TestRunTracker> testRunTracker,
                                        std::shared_ptr<lifecycle::EarlyExitManager> earlyExitManager,
                                        SchedulerOptions options = {});

// The text shown when stop on first failure ends the runner.
std::string StopOnFirstFailureSummary(const std::string& testId, const std::string& logFilePath);

}  // namespace scheduler
