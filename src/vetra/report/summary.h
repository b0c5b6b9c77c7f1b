// The console "Test Summary": totals, per-group results, failed and skipped tests with their
// reasons, report paths and notices, laid out in two columns with elastic tab stops.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vetra/report/junit.h"

namespace report {

struct SummaryInput {
  const JUnitTestSuiteResult* root = nullptr;
  bool listSkipped = true;        // false when the pool's first device runs over docker
  std::string cohortReportPath;   // printed when not empty (qualification runs)
  std::string logsPath;
  std::string junitReportPath;
  std::vector<std::string> unwrittenReports;  // "<file>: <cause>", listed after the paths
  std::string policyWarning;      // printed between rulers when not empty
  std::string latestVetraVersion, productVersion, downloadUrl;
};

std::string BuildSummary(const SummaryInput& in);

// "PASSED", "FAILED" or "SKIPPED".
std::string GroupResultText(const JUnitTestGroupResult& g);
// "1h2m5s", "1m5s", "59s".
std::string FormatExecutionTime(int64_t seconds);
// The part of a message from "[Error: " to the end of that line, or the whole message.
std::string ShortReason(std::string_view message);
// Pads the text before the first tab of each line so that, within a block of consecutive
// lines holding a tab, the second column starts at one tab stop (multiples of 8): the
// longest first cell plus 4, rounded up.
std::string AlignColumns(std::string_view text);
// The warning shown for suites whose cloud policy template is outdated.
std::string PolicyTemplateWarning(std::string_view suiteId, std::string_view link);

}  // namespace report
