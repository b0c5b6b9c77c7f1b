// The suite-level Reporter: collects every test run's result into one JUnit record, keeps
// the totals, product and features, writes <suiteId>_Report.xml, the qualification report and the summary.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/log.h"
#include "vetra/device/types.h"
#include "vetra/metrics/metric.h"
#include "vetra/report/junit.h"
#include "vetra/report/product.h"
#include "vetra/report/run_span.h"
#include "vetra/report/signature.h"
#include "vetra/suite/types.h"

namespace config {
struct Config;
}
namespace testrun {
class Testrun;
}

namespace report {

struct ReportInput {
  std::string ExecutionId;
  suite::Suite Suite;
  std::string ReportPath;  // the results folder of config.json
  std::chrono::system_clock::time_point StartTime;
  std::chrono::system_clock::time_point EndTime;
  device::DevicePool DevicePool;
  std::shared_ptr<const nlohmann::json> Userdata;  // null when there is none
  bool QualificationRun = false;
  std::string RetryOf;  // the execution whose failures this run repeats; named in every group
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Adds one entry for `testRun` (a sent result, or the start error of a run that never ran)
  // and sets the run's result and its AddedJunitResult flag from it.
  virtual base::Status AddJUnitTestResult(const JUnitTestCaseResult& testCase, testrun::Testrun& testRun) = 0;
  virtual void AddProductFeature(const std::string& name, const std::string& value, bool isSupported,
                                 bool isRequired, bool isFeatureTested) = 0;
  // Adds an ended test run: from its start error, else (unless a result was sent) from the
  // JUnit file in its artifacts folder, else an entry made from its result.
  virtual base::Status AddTestResult(testrun::Testrun& testRun) = 0;
  // Writes nimbusiotvetra_report.xml; call after CreateJunitSuiteResultXml.
  virtual base::Status CreateCohortReport(const config::Config& config) = 0;
  // Writes <ReportPath>/<executionId>/<suiteId>_Report.xml.
  virtual base::Status CreateJunitSuiteResultXml() = 0;
  // Removes <ReportPath>/<executionId>/<suiteId> with the per-run folders.
  virtual base::Status DeleteIntermediateReports() = 0;
  // Copies, taken under the reporter's lock.
  virtual JUnitTestSuiteResult FinalJunitSuiteResult() = 0;
  virtual base::Result<JUnitTestGroupResult> GetJUnitGroupResult(const std::string& groupId) = 0;
  virtual report::Product Product() = 0;
  virtual std::optional<report::ProductFeatures> ProductFeatures() = 0;
  // The "Test Summary" text.
  virtual std::string ReportSummary() = 0;
  // Every run added by AddTestResult, in the order added; reporters that keep none return none.
  virtual std::vector<TestRunSpan> TestRunSpans() { return {}; }
  // "<file>: <cause>" for each report file that could not be written.
  virtual std::vector<std::string> UnwrittenReports() { return {}; }
};

// Seams and settings beyond the report input; the defaults are what the runner uses.
struct ReporterOptions {
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
  std::shared_ptr<base::log::Logger> logger;                   // null: "test_manager.log"
  SigningKey signingKey;                                       // default: the build's key
  std::string osName;                                          // empty: the host's OS name
  // Documentation pages named by the policy-template warning, by suite id.
  std::map<std::string, std::string> policyTemplateLinks = DefaultPolicyTemplateLinks();

  static std::map<std::string, std::string> DefaultPolicyTemplateLinks();
};

std::shared_ptr<Reporter> NewReporter(ReportInput input, std::shared_ptr<metrics::MetricClient> metrics);
std::shared_ptr<Reporter> NewReporter(ReportInput input, std::shared_ptr<metrics::MetricClient> metrics,
                                      ReporterOptions options);

// The process-wide suite-level reporter that the result endpoint reaches; null until set.
void SetSuiteLevelReporter(std::shared_ptr<Reporter> reporter);
std::shared_ptr<Reporter> SuiteLevelReporter();

}  // namespace report
