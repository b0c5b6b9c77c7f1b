// The Testrun: one execution of one test case, shared by the scheduler, the executor, the
// server's handlers and the reporter; its ExecutionReport and the result codes 0 to 4.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "vetra/context/context.h"
#include "vetra/device/manager.h"
#include "vetra/device/types.h"
#include "vetra/suite/types.h"

namespace config {
struct Config;
}

namespace testrun {

enum class ExecutionResult : int {
  kPassed = 0,
  kFailed = 1,
  kExecutionError = 2,
  kTimedOut = 3,
  kSkipped = 4,
};
// "Test Passed Successfully", "Test Failed", "Execution Error", "Execution Timed Out",
// "Test Skipped".
std::string ResultText(ExecutionResult r);

struct ExecutionReport {
  ExecutionResult Result = ExecutionResult::kPassed;
};

// Fields follow the record; the ones that change while the run is shared are behind the
// accessors and guarded by one mutex.
class Testrun {
 public:
  std::string TaskId;
  std::string ExecId;
  std::shared_ptr<const suite::TestCase> TestCase;
  std::shared_ptr<const nlohmann::json> UserData;  // null when the suite has none
  std::vector<std::string> EnvironmentVariables;   // NAME=value
  std::chrono::system_clock::time_point StartTime;
  // Set by the scheduler when the run's process has ended; before that, and for a run that
  // never started, the epoch.
  std::chrono::system_clock::time_point EndTime;
  std::string TestArtifactsPath;
  std::string SourcePath;
  std::shared_ptr<const device::DevicePool> DevicePool;
  bool IsValidationSuite = false;
  std::shared_ptr<vetracontext::Context> Context = vetracontext::NewContext();

  void SetDevice(std::optional<device::Device> d);
  std::optional<device::Device> Device() const;
  // The device's id alone, "" without a device: cheaper than a copy of the whole record.
  std::string DeviceId() const;
  void SetReport(ExecutionReport r);
  std::optional<ExecutionReport> Report() const;
  bool IsCompleted() const { return Report().has_value(); }
  void SetAddedJunitResult(bool v);
  bool AddedJunitResult() const;
  void SetTimeoutSeconds(double s);
  double TimeoutSeconds() const;
  void SetPID(int pid);
  int PID() const;
  void SetMatchedResources(std::optional<device::MatchedGlobalResourceDevices> m);
  std::optional<device::MatchedGlobalResourceDevices> MatchedResources() const;
  void SetFailedToRunError(std::optional<base::Error> e);
  std::optional<base::Error> FailedToRunError() const;
  // Why the runner recorded an execution error or a time-out for the run: the program's own
  // last error lines (or last lines before the limit), secrets masked; one line each.
  void SetCause(std::string cause);
  std::string Cause() const;
  // Set once the run's program has been told of a cancellation (its poll answered true):
  // from then on it is cleaning up rather than ignoring the cancellation.
  void SetCancellationSeen();
  bool CancellationSeen() const;

  // Stores "device", "resource", "devicePool", "userData", "testData" and "config" into
  // the context, stopping at the first error.
  base::Status PopulateContext(const suite::TestData& testData, const config::Config& config);
  // For a run that has ended and left the tracker: empties what only its program reads (the
  // values PopulateContext stored, which become null, and EnvironmentVariables), so that
  // thousands of finished runs kept for the report do not each hold a pool's worth of JSON.
  // Call only once nothing reads EnvironmentVariables any more; context lookups may go on.
  void ReleaseExecutionData();

 private:
  mutable std::mutex mu_;
  std::optional<device::Device> device_;
  std::optional<ExecutionReport> report_;
  bool addedJunitResult_ = false;
  double timeoutSeconds_ = 0;
  int pid_ = 0;
  std::optional<device::MatchedGlobalResourceDevices> matched_;
  std::optional<base::Error> failedToRun_;
  std::string cause_;
  bool cancellationSeen_ = false;
};

// The configuration record as the context shows it under "config".
void ConfigToJson(nlohmann::json& j, const config::Config& c);

}  // namespace testrun
