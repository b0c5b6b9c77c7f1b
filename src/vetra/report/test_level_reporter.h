// The test-level reporter: turns one result sent by a test case through the local API into
// a JUnit entry of the suite-level reporter, plus the result record and its checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/log.h"
#include "vetra/report/junit.h"

namespace testrun {
class Testrun;
}

namespace report {

class Reporter;

// The "testResult" of a sent result.
struct TestResult {
  std::string TestCategoryName;  // "testCategoryName"
  std::string TestCaseName;      // "testCaseName"
  std::optional<JUnitFailureMessage> Failure;
  std::optional<JUnitErrorMessage> Error;
  std::optional<JUnitSkippedMessage> Skipped;
  bool Passed = false;
  std::optional<int64_t> Duration;  // seconds
};

base::Status DecodeJson(const nlohmann::json& j, TestResult& r);

// How many of failure, error, skipped and passed the result states; exactly one is valid.
int OutcomeCount(const TestResult& r);

// Fills the defaults of a result for `run`: class name "<suiteId> <groupId>", name the test
// case id, and a duration of 0 replaced by the whole seconds since the run started, rounded up.
void CompleteTestResult(const testrun::Testrun& run, TestResult& r, std::chrono::system_clock::time_point now);

// What a result means next to the entry of the same name already in its group.
enum class RepeatedResult { kNew, kIgnore, kReject };
// `group` is null when the group has no results yet.
RepeatedResult CheckRepeatedResult(const JUnitTestGroupResult* group, const TestResult& r);

// The JUnit entry of a completed result.
JUnitTestCaseResult ToTestCaseResult(const TestResult& r);

class TestLevelReporter {
 public:
  virtual ~TestLevelReporter() = default;
  virtual base::Status SendResult(testrun::Testrun& testRun, const TestResult& testResult) = 0;
};

// Adds to the process-wide suite-level reporter, looked up at each call.
std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger);
// Adds to `suiteReporter`.
std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger,
                                                        std::shared_ptr<Reporter> suiteReporter);

}  // namespace report
