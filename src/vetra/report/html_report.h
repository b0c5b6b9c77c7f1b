// report.html: one self-contained page (no scripts, fonts or other files) with the run's
// summary, every group and test with its result, and a timeline with one lane per device.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/report/junit.h"
#include "vetra/report/run_span.h"

namespace report {

inline constexpr char kHtmlReportFileName[] = "report.html";

struct HtmlReportInput {
  std::string executionId;
  std::string suiteId, suiteVersion, suiteTitle;
  std::string poolId;
  std::string retryOf;          // the execution this one runs again; "" for none
  std::string interruptedBy;    // why the run ended early ("User Interrupt"); "" when it ran to its end
  std::string junitReportName;  // beside the page, linked from it
  std::chrono::system_clock::time_point start, end;
  const JUnitTestSuiteResult* root = nullptr;
  std::vector<TestRunSpan> runs;
  // Names of the files in the logs folder. A test case writes its own log only if it wants
  // to; without one its link goes to test_manager.log, which holds its output. Unset: link
  // every test's own log.
  std::optional<std::set<std::string>> logFiles;
};

std::string RenderHtmlReport(const HtmlReportInput& in);

// Renders and writes <execDir>/report.html in one step (a temporary file renamed into place);
// `logFiles` is read from <execDir>/logs when unset.
base::Status WriteHtmlReport(const std::string& execDir, const HtmlReportInput& in);

// The per-test log beside the page: "logs/<group>__<test>.log", escaped for an href.
std::string TestLogHref(const std::string& groupId, const std::string& testCaseId);
inline constexpr char kMainLogHref[] = "logs/test_manager.log";

}  // namespace report
