// A test-case program's output: both pipes read line by line (over-long lines split, reading
// never stops) and logged as they arrive, or collected for the version check.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "base/mutex.h"

namespace metrics {
class MetricClient;
}
namespace platform {
class Process;
}

namespace executor {

class OutputCause;

// The test ids that have printed a line during the runner's life.
class PrintedTests {
 public:
  // True the first time `testId` is seen.
  bool First(const std::string& testId);

 private:
  base::Mutex mu_;
  std::set<std::string> seen_ GUARDED_BY(mu_);
};

struct OutputFields {
  std::string executionId, suiteId, groupId, testCaseId, deviceId;
  bool multipleDevices = false;
};

// Logs standard output at info and standard error at error level on the main log until both
// pipes have ended. A standard-error line that says the test case halted unexpectedly sends
// the "test_case_crashed" ping. Every line also goes to `cause` when given, marked by whether
// `limitPassed` said the soft limit had passed.
void StreamCmdOutput(platform::Process& process, const OutputFields& fields, PrintedTests& printed,
                     metrics::MetricClient* metrics, OutputCause* cause = nullptr,
                     const std::function<bool()>& limitPassed = nullptr);

struct CollectedOutput {
  std::string out, err;  // each stream's lines, without line ends
};
CollectedOutput CollectCmdOutput(platform::Process& process);

}  // namespace executor
