/*
 * Lets the server's result endpoint feed the suite's reporter. Group lookups are answered from the
 * reporter's JUnit group result. Each posted test result is copied field by field into the
 * report's own type and passed to a test-level reporter that logs to the server log, or to the
 * console when that log is absent.
 */
#include "vetra/command/result_bridge.h"

#include "base/log.h"
#include "vetra/report/reporter.h"
#include "vetra/report/test_level_reporter.h"
#include "vetra/server/result_reporter.h"

namespace command {

namespace {

class ResultBridge : public server::ResultReporter {
 public:
  explicit ResultBridge(std::shared_ptr<report::Reporter> reporter)
      : reporter_(reporter),
        testLevel_(report::NewTestLevelReporter(base::log::GetOrConsole(base::log::kServerLog), reporter)) {}

  // Each test case is reduced to its name and whether it was skipped; a group that the reporter
  // does not know yields nullopt rather than an empty list.
  std::optional<std::vector<server::ReportedTestCase>> GetJUnitGroupResult(const std::string& groupId) override {
    auto group = reporter_->GetJUnitGroupResult(groupId);
    if (!group) return std::nullopt;
    std::vector<server::ReportedTestCase> out;
    for (const auto& tc : group->TestCases) out.push_back({tc.Name, tc.Skipped.has_value()});
    return out;
  }

  // Failure, error and skipped messages are copied only when present, so an absent one stays
  // absent in the report result.
  base::Status SendResult(testrun::Testrun& run, const server::TestResult& in) override {
    report::TestResult r;
    r.TestCategoryName = in.TestCategoryName;
    r.TestCaseName = in.TestCaseName;
    if (in.Failure) r.Failure = report::JUnitFailureMessage{in.Failure->Type, in.Failure->Message};
    if (in.Error) r.Error = report::JUnitErrorMessage{in.Error->Type, in.Error->Message};
    if (in.Skipped) r.Skipped = report::JUnitSkippedMessage{in.Skipped->Message};
    r.Passed = in.Passed;
    r.Duration = in.Duration;
    return testLevel_->SendResult(run, r);
  }

 private:
  std::shared_ptr<report::Reporter> reporter_;
  std::shared_ptr<report::TestLevelReporter> testLevel_;
};

}  // namespace

std::shared_ptr<server::ResultReporter> NewResultBridge(std::shared_ptr<report::Reporter> reporter) {
  return std::make_shared<ResultBridge>(std::move(reporter));
}

}  // namespace command
