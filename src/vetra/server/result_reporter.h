// The test result a test case reports through "sendResult", and the reporter interface that
// records it in the suite's JUnit results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace testrun {
class Testrun;
}

namespace server {

struct JUnitFailureMessage {
  std::string Type, Message;
};
struct JUnitErrorMessage {
  std::string Type, Message;
};
struct JUnitSkippedMessage {
  std::string Message;
};

struct TestResult {
  std::string TestCategoryName;  // JUnit class name
  std::string TestCaseName;      // JUnit test case name
  std::optional<JUnitFailureMessage> Failure;
  std::optional<JUnitErrorMessage> Error;
  std::optional<JUnitSkippedMessage> Skipped;
  bool Passed = false;
  std::optional<int64_t> Duration;  // seconds
};

// One test case entry already recorded under a group.
struct ReportedTestCase {
  std::string Name;
  bool Skipped = false;
};

// The suite's JUnit results as "sendResult" sees them. Calls may come from several request
// threads at once.
class ResultReporter {
 public:
  virtual ~ResultReporter() = default;
  // The entries recorded under the group so far, in order; nullopt when the group has none.
  virtual std::optional<std::vector<ReportedTestCase>> GetJUnitGroupResult(const std::string& groupId) = 0;
  // Records the result as one test case entry of the run's group. The handler only sends
  // results that are new: when the group already holds a skipped entry of the same name,
  // this result takes that entry's place instead of being added beside it.
  virtual base::Status SendResult(testrun::Testrun& testRun, const TestResult& result) = 0;
};

}  // namespace server
