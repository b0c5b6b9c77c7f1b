// The result a test case sends through "sendResult", its JSON form and defaults, and the
// reporter that records it in the suite's JUnit results.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "localapi/records.h"

namespace localapi {

// The "testResult" member: keys in any letter case, unknown members ignored, a member of the
// wrong JSON type fails; "duration" takes an integral number of seconds.
base::Status DecodeJson(const nlohmann::json& j, TestResult& r);

}  // namespace localapi

namespace testrun {

class Testrun;

using localapi::JUnitErrorMessage;
using localapi::JUnitFailureMessage;
using localapi::JUnitSkippedMessage;
using localapi::TestResult;

// How many of failure, error, skipped and passed the result states; exactly one is valid.
int OutcomeCount(const TestResult& r);

// Fills the defaults of a result for `run`: class name "<suiteId> <groupId>", name the test
// case id, and a duration of 0 replaced by the whole seconds since the run started, rounded up.
void CompleteTestResult(const Testrun& run, TestResult& r, std::chrono::system_clock::time_point now);

// One test case entry already recorded under a group.
struct ReportedTestCase {
  std::string Name;
  bool Skipped = false;
};

// What a result means next to the entries already recorded under its group (null: none yet).
// Every entry of its name counts, not only the first: a skip that a later result replaced
// must not let a third report through.
enum class RepeatedResult {
  kNew,     // no entry of that name, or only skipped ones
  kIgnore,  // a skip sent after a real outcome
  kReject,  // a second real outcome
};
RepeatedResult CheckRepeatedResult(const std::vector<ReportedTestCase>* group, const TestResult& r);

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
  virtual base::Status SendResult(Testrun& testRun, const TestResult& result) = 0;
};

}  // namespace testrun
