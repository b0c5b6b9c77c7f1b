/*
 * Runs the end-of-suite reporting steps in a fixed order and stores each step's status in the
 * outcome. A failed JUnit or qualification report returns early.
 */
#include "vetra/report/suite_reports.h"

#include "vetra/report/reporter.h"

namespace report {

bool IsQualificationRun(bool hasSpecificTestGroups, bool suiteCanBeUsedForQualification) {
  return !hasSpecificTestGroups && suiteCanBeUsedForQualification;
}

SuiteReportsOutcome WriteSuiteReports(Reporter& reporter, const config::Config& config, bool qualificationRun) {
  SuiteReportsOutcome out;
  out.junitXml = reporter.CreateJunitSuiteResultXml();
  if (!out.junitXml) return out;
  // This status is stored but not checked, so the steps after it still run.
  out.deleteIntermediate = reporter.DeleteIntermediateReports();
  if (qualificationRun) {
    out.cohortReport = reporter.CreateCohortReport(config);
    if (!out.cohortReport) return out;
  }
  out.summary = reporter.ReportSummary();
  return out;
}

}  // namespace report
