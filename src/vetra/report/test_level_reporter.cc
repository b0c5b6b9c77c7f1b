/*
 * Turns a finished test run's result into a JUnit test case and adds it to a suite-level reporter.
 * That reporter is either fixed at construction or looked up through SuiteLevelReporter() on each
 * call. SendResult is serialized by a mutex. GetJUnitGroupResult reads back a group's recorded
 * cases as names with a skipped flag.
 */
#include "vetra/report/test_level_reporter.h"

#include <mutex>

#include "base/format.h"
#include "base/mutex.h"
#include "vetra/report/reporter.h"
#include "vetra/testrun/testrun.h"

namespace report {

JUnitTestCaseResult ToTestCaseResult(const TestResult& r) {
  JUnitTestCaseResult c;
  c.ClassName = r.TestCategoryName;
  c.Name = r.TestCaseName;
  // Failure takes precedence over skip, and skip over error. An empty failure or error message is
  // replaced by text naming the test case. BuildSummary detects errors by a non-empty Error, so
  // without this an empty error message would be counted as passed.
  if (r.Failure) {
    c.FailureMessage = *r.Failure;
    if (c.FailureMessage->Message.empty()) c.FailureMessage->Message = base::Sprintf("test case %s failed", r.TestCaseName);
  } else if (r.Skipped) {
    c.Skipped = *r.Skipped;
  } else if (r.Error) {
    c.Error = r.Error->Message.empty() ? base::Sprintf("error while running test case %s", r.TestCaseName)
                                       : r.Error->Message;
  }
  // A missing duration is recorded as 0.
  c.Time = r.Duration.value_or(0);
  return c;
}

namespace {

class testLevelReporter : public TestLevelReporter {
 public:
  testLevelReporter(std::shared_ptr<base::log::Logger> logger, std::shared_ptr<Reporter> fixed)
      : logger_(std::move(logger)), fixed_(std::move(fixed)) {
    // A null logger falls back to the server log, or the console.
    if (!logger_) logger_ = base::log::GetOrConsole(base::log::kServerLog);
  }

  std::optional<std::vector<testrun::ReportedTestCase>> GetJUnitGroupResult(const std::string& groupId) override {
    // When no reporter is fixed, the lookup is repeated on every call.
    auto suiteReporter = fixed_ ? fixed_ : SuiteLevelReporter();
    if (!suiteReporter) return std::nullopt;
    auto group = suiteReporter->GetJUnitGroupResult(groupId);
    if (!group) return std::nullopt;
    std::vector<testrun::ReportedTestCase> out;
    // Only each case's name and whether it was skipped are passed on.
    for (const auto& tc : group->TestCases) out.push_back({tc.Name, tc.Skipped.has_value()});
    return out;
  }

  base::Status SendResult(testrun::Testrun& testRun, const TestResult& testResult) override {
    // The lock spans the lookup and the add, so results reach the suite reporter one at a time.
    // GetJUnitGroupResult does not take this lock.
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
  // Passing no fixed reporter makes every call look up the suite-level reporter.
  return std::make_shared<testLevelReporter>(std::move(logger), nullptr);
}

std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger,
                                                        std::shared_ptr<Reporter> suiteReporter) {
  return std::make_shared<testLevelReporter>(std::move(logger), std::move(suiteReporter));
}

}  // namespace report
