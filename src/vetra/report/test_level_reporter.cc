#include "vetra/report/test_level_reporter.h"

#include <mutex>

#include "base/format.h"
#include "base/mutex.h"
#include "base/json.h"
#include "vetra/report/reporter.h"
#include "vetra/testrun/testrun.h"

namespace report {

using base::json::Json;
using base::json::ObjectDecoder;

base::Status DecodeJson(const Json& j, JUnitFailureMessage& m) {
  if (!j.is_object()) return base::json::TypeError(j, "failure", "object");
  return ObjectDecoder(j).Field("type", m.Type).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, JUnitErrorMessage& m) {
  if (!j.is_object()) return base::json::TypeError(j, "error", "object");
  return ObjectDecoder(j).Field("type", m.Type).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, JUnitSkippedMessage& m) {
  if (!j.is_object()) return base::json::TypeError(j, "skipped", "object");
  return ObjectDecoder(j).Field("message", m.Message).status();
}

base::Status DecodeJson(const Json& j, TestResult& r) {
  if (!j.is_object()) return base::json::TypeError(j, "testResult", "object");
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

int OutcomeCount(const TestResult& r) {
  return int(r.Failure.has_value()) + int(r.Error.has_value()) + int(r.Skipped.has_value()) + int(r.Passed);
}

void CompleteTestResult(const testrun::Testrun& run, TestResult& r, std::chrono::system_clock::time_point now) {
  const auto& tc = *run.TestCase;
  if (r.TestCategoryName.empty()) r.TestCategoryName = base::Sprintf("%v %v", tc.SuiteId, tc.GroupId);
  if (r.TestCaseName.empty()) r.TestCaseName = tc.Id;
  if (r.Duration && *r.Duration == 0) r.Duration = CeilSeconds(now - run.StartTime);
}

RepeatedResult CheckRepeatedResult(const JUnitTestGroupResult* group, const TestResult& r) {
  if (group == nullptr) return RepeatedResult::kNew;
  for (const auto& c : group->TestCases) {
    if (c.Name != r.TestCaseName) continue;
    if (KindOf(c) == CaseKind::kSkipped) return RepeatedResult::kNew;
    return r.Skipped ? RepeatedResult::kIgnore : RepeatedResult::kReject;
  }
  return RepeatedResult::kNew;
}

JUnitTestCaseResult ToTestCaseResult(const TestResult& r) {
  JUnitTestCaseResult c;
  c.ClassName = r.TestCategoryName;
  c.Name = r.TestCaseName;
  if (r.Failure) {
    c.FailureMessage = *r.Failure;
    if (c.FailureMessage->Message.empty()) c.FailureMessage->Message = base::Sprintf("test case %s failed", r.TestCaseName);
  } else if (r.Skipped) {
    c.Skipped = *r.Skipped;
  } else if (r.Error) {
    c.Error = r.Error->Message.empty() ? base::Sprintf("error while running test case %s", r.TestCaseName)
                                       : r.Error->Message;
  }
  c.Time = r.Duration.value_or(0);
  return c;
}

namespace {

class testLevelReporter : public TestLevelReporter {
 public:
  testLevelReporter(std::shared_ptr<base::log::Logger> logger, std::shared_ptr<Reporter> fixed)
      : logger_(std::move(logger)), fixed_(std::move(fixed)) {
    if (!logger_) logger_ = base::log::GetOrConsole(base::log::kServerLog);
  }

  base::Status SendResult(testrun::Testrun& testRun, const TestResult& testResult) override {
    base::MutexLock lock(mu_);
    auto suiteReporter = fixed_ ? fixed_ : SuiteLevelReporter();
    if (!suiteReporter) return base::Err("the suite-level reporter is not set up");
    JUnitTestCaseResult entry = ToTestCaseResult(testResult);
    logger_->Debug("adding sent test result", {{"testCaseName", entry.Name}});
    return suiteReporter->AddJUnitTestResult(entry, testRun);
  }

 private:
  std::shared_ptr<base::log::Logger> logger_;
  std::shared_ptr<Reporter> fixed_;
  base::Mutex mu_;  // one result at a time
};

}  // namespace

std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger) {
  return std::make_shared<testLevelReporter>(std::move(logger), nullptr);
}

std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger,
                                                        std::shared_ptr<Reporter> suiteReporter) {
  return std::make_shared<testLevelReporter>(std::move(logger), std::move(suiteReporter));
}

}  // namespace report
