// report.html: one self-contained page (no scripts, fonts or other files) with the run's
// summary, every group and test with its result, and a timeline with one lane per device.
#pragma once

#include <chrono>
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
  std::string junitReportName;  // beside the page, linked from it
  std::chrono::system_clock::time_point start, end;
  const JUnitTestSuiteResult* root = nullptr;
  std::vector<TestRunSpan> runs;
};

std::string RenderHtmlReport(const HtmlReportInput& in);

// Renders and writes <execDir>/report.html in one step (a temporary file renamed into place).
base::Status WriteHtmlReport(const std::string& execDir, const HtmlReportInput& in);

// The per-test log beside the page: "logs/<group>__<test>.log", escaped for an href.
std::string TestLogHref(const std::string& groupId, const std::string& testCaseId);

}  // namespace report
