/*
 * Decodes a sent test result and applies the rules around it. OutcomeCount tells how many outcomes
 * the result states. CompleteTestResult fills defaults taken from its run, and CheckRepeatedResult
 * decides whether the result repeats an entry already recorded under its group. The decoders sit
 * in the records' namespace; the checks sit in testrun and work on the already decoded record.
 */
#include "vetra/testrun/test_result.h"

#include <cmath>

#include "base/format.h"
#include "base/json.h"
#include "vetra/testrun/testrun.h"

// The decoders are in the records' namespace, where the decoder's lookup finds them.
namespace localapi {

using base::json::Json;
using base::json::ObjectDecoder;

base::Status DecodeJson(const Json& j, JUnitFailureMessage& m);
base::Status DecodeJson(const Json& j, JUnitErrorMessage& m);
base::Status DecodeJson(const Json& j, JUnitSkippedMessage& m);

base::Status DecodeJson(const Json& j, JUnitFailureMessage& m) {
  return ObjectDecoder(j).Field("type", m.Type).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, JUnitErrorMessage& m) {
  return ObjectDecoder(j).Field("type", m.Type).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, JUnitSkippedMessage& m) {
  // A skip carries only a message, no type.
  return ObjectDecoder(j).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, TestResult& r) {
  return ObjectDecoder(j)
      .Field("testCategoryName", r.TestCategoryName)
      .Field("testCaseName", r.TestCaseName)
      .Field("failure", r.Failure)
      .Field("error", r.Error)
      .Field("skipped", r.Skipped)
      .Field("passed", r.Passed)
      .Field("duration", r.Duration)
      .status();
}

}  // namespace localapi

namespace testrun {

// Passed counts only when true, each other outcome when present; for example, passed true with
// skipped {} gives 2, which is invalid.
int OutcomeCount(const TestResult& r) {
  return int(r.Failure.has_value()) + int(r.Error.has_value()) + int(r.Skipped.has_value()) + int(r.Passed);
}

void CompleteTestResult(const Testrun& run, TestResult& r, std::chrono::system_clock::time_point now) {
  std::string suiteId, groupId, testId;
  if (run.TestCase) {
    suiteId = run.TestCase->SuiteId;
    groupId = run.TestCase->GroupId;
    testId = run.TestCase->Id;
  }
  // Without a TestCase the ids stay empty, so the category becomes a single space.
  if (r.TestCategoryName.empty()) r.TestCategoryName = base::Sprintf("%v %v", suiteId, groupId);
  if (r.TestCaseName.empty()) r.TestCaseName = testId;
  // Only a duration sent as 0 is replaced, and an absent one stays absent; for example, 2.1 s
  // elapsed gives ceil(2.1) = 3.
  if (r.Duration && *r.Duration == 0) {
    std::chrono::duration<double> elapsed = now - run.StartTime;
    r.Duration = static_cast<int64_t>(std::ceil(elapsed.count()));
  }
}

RepeatedResult CheckRepeatedResult(const std::vector<ReportedTestCase>* group, const TestResult& r) {
  if (group == nullptr) return RepeatedResult::kNew;
  for (const auto& entry : *group) {
    // Skipped entries are passed over, so any real outcome of that name decides: a skip sent after
    // it is ignored, and anything else is rejected.
    if (entry.Name == r.TestCaseName && !entry.Skipped) return r.Skipped ? RepeatedResult::kIgnore : RepeatedResult::kReject;
  }
  return RepeatedResult::kNew;
}

}  // namespace testrun
