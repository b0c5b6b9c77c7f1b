// The JUnit records of the aggregated suite report: their kinds, their XML form as the
// report writes it, the reader of a test case's own JUnit file, and de-duplication by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vetra/testrun/test_result.h"

namespace report {

class XmlWriter;

// The messages of a sent result (testrun/test_result.h).
using testrun::JUnitErrorMessage;
using testrun::JUnitFailureMessage;
using testrun::JUnitSkippedMessage;

struct JUnitProperty {
  std::string Name;
  std::string Value;
};

struct JUnitProperties {
  std::vector<JUnitProperty> Properties;
};

struct JUnitTestCaseResult {
  std::string TestId;  // the test case id of the run it came from; not written
  std::string ClassName;
  std::string Name;
  std::optional<JUnitFailureMessage> FailureMessage;
  std::optional<JUnitSkippedMessage> Skipped;
  std::string Error;
  std::string SystemOut;
  std::string SystemErr;
  int64_t Time = 0;  // seconds; not written when 0
  // Not written as such (it goes into SystemErr): why the runner recorded the error, from the
  // run's own output; one line each.
  std::string Cause;
};

struct JUnitTestGroupResult {
  std::vector<JUnitTestCaseResult> TestCases;
  std::optional<JUnitProperties> GroupProperties;
  std::string Name;
  std::string Package;
  int64_t Tests = 0;
  int64_t Failures = 0;
  int64_t Time = 0;
  std::chrono::system_clock::time_point InitTime;  // not written
  int64_t Disabled = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
  std::string Error;
  bool Optional = false;  // not written
};

struct JUnitTestSuiteResult {
  std::string Name;
  std::vector<JUnitTestGroupResult> Groups;
  int64_t Time = 0;
  std::chrono::system_clock::time_point InitTime;  // not written
  int64_t Tests = 0;
  int64_t Failures = 0;
  int64_t Skipped = 0;
  int64_t Errors = 0;
  int64_t Disabled = 0;
};

// How an entry counts in the totals: a failure first, then an error text, then a skip.
enum class CaseKind { kPassed, kFailed, kError, kSkipped };
CaseKind KindOf(const JUnitTestCaseResult& c);

// Adds 1 to Tests and to the counter of `kind` (`sign` -1 takes it away again).
template <typename Totals>
void CountEntry(Totals& t, CaseKind kind, int sign = 1) {
  t.Tests += sign;
  if (kind == CaseKind::kFailed) t.Failures += sign;
  if (kind == CaseKind::kError) t.Errors += sign;
  if (kind == CaseKind::kSkipped) t.Skipped += sign;
}

// Writes the "testsuites" element with all its content.
void WriteJUnitXml(XmlWriter& w, const JUnitTestSuiteResult& root);
// The whole report file's text.
std::string MarshalJUnitReport(const JUnitTestSuiteResult& root);

// Reads a JUnit file whose root element is "testsuites"; unknown elements and attributes are
// ignored. Any "time" attribute may carry a fraction and is rounded up to whole seconds.
base::Result<JUnitTestSuiteResult> ParseJUnitReport(std::string_view text);

// Keeps the first entry of each name, except that a later passing entry replaces an
// earlier one of that name. Order of first appearance is kept.
std::vector<JUnitTestCaseResult> DedupTestCases(std::vector<JUnitTestCaseResult> cases);

// Whole seconds of a duration, rounded up.
int64_t CeilSeconds(std::chrono::nanoseconds d);

}  // namespace report
