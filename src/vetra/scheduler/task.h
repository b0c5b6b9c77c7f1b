// Suite tasks: a suite's selected test cases on one device pool, their runs, completion once
// every enqueued run is recorded, and cancellation of their processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "vetra/device/types.h"
#include "vetra/scheduler/test_filter.h"
#include "vetra/suite/types.h"

namespace config {
struct Config;
}
namespace testrun {
class Testrun;
}

namespace task {

enum class ExecutionStatus : int { kReady = 0, kRunning = 1, kCompleted = 2, kCancelled = 3 };
// "Task is ready to start", "Task is running", "Task is completed"; cancelled has no text.
std::string StatusText(ExecutionStatus s);

// How long a running test case may take to learn of a cancellation (its poll) before it
// counts as ignoring it and is ended.
inline constexpr std::chrono::seconds kCancellationGrace{10};

class Task {
 public:
  virtual ~Task() = default;
  // Waits up to `timeout` for each running process of the task, then kills it; a process
  // whose test case has not learnt of the cancellation within the grace is killed then.
  virtual base::Status Cancel(std::chrono::nanoseconds timeout) = 0;
  virtual bool IsCompleted() const = 0;
  // True once every run the task expects has been recorded (cancelled ones included).
  virtual bool RunsRecorded() const = 0;
  virtual std::string TaskId() const = 0;
};

using RunPtr = std::shared_ptr<testrun::Testrun>;

// What the scheduler sees of a task.
class TestTask {
 public:
  virtual ~TestTask() = default;
  // Records a finished run; the last expected one signals completion.
  virtual void AddResult(const RunPtr& run) = 0;
  virtual void AddTestRun(const RunPtr& run) = 0;
  // Yields one value once every enqueued run has been recorded.
  virtual base::BlockingQueue<int>& CompletionNotifier() = 0;
  virtual std::shared_ptr<const device::DevicePool> DevicePool() const = 0;
  virtual const std::vector<suite::EnvironmentVariable>& EnvironmentVariables() const = 0;
  virtual std::string ExecutionId() const = 0;
  virtual const std::vector<std::string>& GetTestsToSkip() const = 0;
  virtual bool IsCompleted() const = 0;
  virtual bool IsValidationSuite() const = 0;
  virtual bool StopOnFirstFailureFlag() const = 0;
  virtual std::string TaskId() const = 0;
  virtual const std::vector<std::shared_ptr<const suite::TestCase>>& TestCases() const = 0;
  virtual std::shared_ptr<const nlohmann::json> UserData() const = 0;

  // Whether the scheduler leaves this selected test case out (its id is in the skip list).
  bool IsSkipped(const suite::TestCase& testCase) const;
};

// Called with every finished run, before the task counts it (the suite's reporter).
using ResultSink = std::function<void(const RunPtr&)>;

class StartSuiteTask : public Task, public TestTask {
 public:
  StartSuiteTask(std::string execId, std::shared_ptr<const device::DevicePool> pool,
                 std::shared_ptr<const suite::Suite> suite, std::shared_ptr<const nlohmann::json> userData,
                 const config::Config& conf, std::vector<std::shared_ptr<filter::TestFilter>> filters,
                 std::vector<std::string> casesToSkip, bool stopOnFirstFailure);

  // Task
  base::Status Cancel(std::chrono::nanoseconds timeout) override;
  bool IsCompleted() const override;
  bool RunsRecorded() const override;
  void SetCancellationGrace(std::chrono::nanoseconds grace) { cancellationGrace_ = grace; }
  std::string TaskId() const override { return taskId_; }

  // TestTask
  void AddResult(const RunPtr& run) override;
  void AddTestRun(const RunPtr& run) override;
  base::BlockingQueue<int>& CompletionNotifier() override { return completionChan_; }
  std::shared_ptr<const device::DevicePool> DevicePool() const override { return devicepool_; }
  const std::vector<suite::EnvironmentVariable>& EnvironmentVariables() const override;
  std::string ExecutionId() const override { return execId_; }
  const std::vector<std::string>& GetTestsToSkip() const override { return testCasesToSkip_; }
  bool IsValidationSuite() const override;
  bool StopOnFirstFailureFlag() const override { return stopOnFirstFailure_; }
  const std::vector<std::shared_ptr<const suite::TestCase>>& TestCases() const override { return testcases_; }
  std::shared_ptr<const nlohmann::json> UserData() const override { return userdata_; }

  bool IsCanceled() const;
  ExecutionStatus Status() const;
  // The runs made so far, in the order they were enqueued.
  std::vector<RunPtr> Testruns() const;
  // Runs still to be recorded before the task completes.
  int64_t ExecCounter() const;
  const std::string& PoolId() const { return poolId_; }
  const std::shared_ptr<const suite::Suite>& Suite() const { return suite_; }
  const std::string& ReportPath() const { return reportPath_; }
  const std::string& TestPath() const { return testPath_; }
  const std::vector<std::shared_ptr<filter::TestFilter>>& TestFilters() const { return testFilters_; }
  std::chrono::system_clock::time_point TimeStarted() const { return timeStarted_; }
  std::chrono::system_clock::time_point TimeFinished() const;
  void SetResultSink(ResultSink sink);

 private:
  // Waits for one running test case to end: up to the grace until it has learnt of the
  // cancellation, then up to the rest of `timeout`; kills its group when either runs out.
  base::Status CancelRun(const testrun::Testrun& run, int pid, std::chrono::nanoseconds timeout) const;

  mutable base::Mutex lock_;
  const std::string taskId_;
  const std::string execId_;
  ExecutionStatus status_ GUARDED_BY(lock_) = ExecutionStatus::kReady;
  std::vector<RunPtr> testruns_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<const suite::TestCase>> testcases_;
  std::string poolId_;
  std::shared_ptr<const device::DevicePool> devicepool_;
  std::shared_ptr<const suite::Suite> suite_;
  std::shared_ptr<const nlohmann::json> userdata_;
  int64_t execCounter_ GUARDED_BY(lock_) = 0;
  std::string reportPath_, testPath_;
  base::BlockingQueue<int> completionChan_{1};
  bool stopOnFirstFailure_ = false;
  std::chrono::system_clock::time_point timeStarted_;
  std::chrono::system_clock::time_point timeFinished_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<filter::TestFilter>> testFilters_;
  std::vector<std::string> testCasesToSkip_;
  ResultSink resultSink_ GUARDED_BY(lock_);
  std::chrono::nanoseconds cancellationGrace_ = kCancellationGrace;
};

std::shared_ptr<StartSuiteTask> NewStartSuiteTask(std::string execId, std::shared_ptr<const device::DevicePool> pool,
                                                  std::shared_ptr<const suite::Suite> suite,
                                                  std::shared_ptr<const nlohmann::json> userData,
                                                  const config::Config& conf,
                                                  std::vector<std::shared_ptr<filter::TestFilter>> filters,
                                                  std::vector<std::string> casesToSkip, bool stopOnFirstFailure);

// Every test case of every group in suite order, as copies carrying the suite's id and
// version, their group id and the report path, that every filter accepts.
std::vector<std::shared_ptr<const suite::TestCase>> FilterTestCases(
    const suite::Suite& suite, const device::DevicePool* pool, const std::string& reportPath,
    const std::vector<std::shared_ptr<filter::TestFilter>>& filters);

// A copy of `s` for a validation run: marked as a validation suite, and every test case of
// the groups `groupIds` gets "--validate" "true" after the arguments of each of its
// commands. Unlike a copy through JSON it keeps each test case's folder.
suite::Suite ValidationCopy(const suite::Suite& s, const std::vector<std::string>& groupIds);

}  // namespace task
