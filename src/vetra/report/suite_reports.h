// The end-of-suite reporting sequence: the JUnit report, removal of the per-run folders, the
// qualification report for a full qualification run, then the summary.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace config {
struct Config;
}

namespace report {

class Reporter;

// A run is a qualification run only when no group selection restricts it and the suite may
// be used for qualification.
bool IsQualificationRun(bool hasSpecificTestGroups, bool suiteCanBeUsedForQualification);

struct SuiteReportsOutcome {
  base::Status junitXml;            // failed: nothing else was done
  base::Status deleteIntermediate;  // failed: the sequence went on
  base::Status cohortReport;        // failed: no summary
  std::optional<std::string> summary;
};

SuiteReportsOutcome WriteSuiteReports(Reporter& reporter, const config::Config& config, bool qualificationRun);

}  // namespace report
