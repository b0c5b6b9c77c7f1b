// The test-case executor: a run's folders, test data, context and placeholders, its program under
// a soft and a hard time limit with its output logged, and the result unless one was reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/suite/types.h"

namespace config {
struct Config;
}
namespace lifecycle {
class Execution;
}
namespace metrics {
class MetricClient;
}
namespace testrun {
class Testrun;
}

namespace executor {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the run's test case to its end and sets its report when the test case has not.
  // Fails only when the configuration cannot be obtained; every other failure is the run's
  // result.
  virtual base::Status Execute(const std::shared_ptr<testrun::Testrun>& run, bool checkVersion) = 0;
  virtual std::shared_ptr<metrics::MetricClient> Metrics() = 0;
  // From now on no process is started; runs end with "test interrupted".
  virtual void StopExecution() = 0;
  virtual bool IsLocked() const = 0;
};

struct ExecutorOptions {
  // The host configuration; by default config.json beside the runner's executable.
  std::function<base::Result<std::shared_ptr<config::Config>>()> config;
  // Temporary cloud credentials handed to the test case; by default those of config.json's
  // auth method. A failure only leaves them out.
  std::function<base::Result<suite::NimbusCredentials>(const config::Config&)> credentials;
  // The clean-up allowance after the soft limit, before it is scaled by timeoutMultiplier.
  std::chrono::nanoseconds cleanupAllowance = std::chrono::seconds(300);
  // How long output is still read after the program has ended (a grandchild may hold it).
  std::chrono::nanoseconds drainGrace = std::chrono::seconds(2);
  // Where a panic on one of the executor's threads is recorded.
  lifecycle::Execution* execution = nullptr;
};

std::shared_ptr<Executor> NewExecutor(std::shared_ptr<metrics::MetricClient> metrics, ExecutorOptions options = {});

// The cloud credentials handed to test cases: those of config.json's auth method, read now.
base::Result<suite::NimbusCredentials> GetSuiteCredentialsFromNimbus(const config::Config& config);

// The value of VETRA_TEST_TIMEOUT: whole seconds, halves rounded away from zero.
int64_t TimeoutEnvSeconds(double timeoutSeconds);

// Paths of a run; "\\" becomes "/" in the artifacts and source paths.
std::string TestArtifactsPath(const std::string& reportPath, const std::string& executionId,
                              const std::string& suiteId, const std::string& groupId, const std::string& testId);
std::string TestLogFilePath(const std::string& reportPath, const std::string& executionId,
                            const std::string& groupId, const std::string& testId);
// (report path without "results") / X-Y: X from a fresh random UUID, Y the current
// nanoseconds modulo 1e9 in base 36.
std::string NewSourcePath(const std::string& reportPath);

}  // namespace executor
