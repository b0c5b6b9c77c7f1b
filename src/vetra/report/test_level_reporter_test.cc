/*
 * Tests two things. First, that a completed result becomes a JUnit entry with its default messages
 * and its duration. Second, that a test-level reporter made without a suite-level reporter looks
 * up the process-wide one on every call rather than once.
 */
#include "vetra/report/test_level_reporter.h"

#include <gtest/gtest.h>

#include "vetra/report/report_test_util.h"
#include "vetra/report/reporter.h"

namespace report {
namespace {

using namespace std::chrono_literals;

TEST(TestResultTest, DefaultsAndConversion) {
  testing::TempDir tmp;
  auto run = testing::MakeRun(tmp.path(), {"G", "t", false, 1s});
  TestResult r;
  // A failure with an empty message gets the default text naming the test case, and the 3100 ms
  // since the run's start come out as a duration of 3.
  r.Failure = JUnitFailureMessage{"", ""};
  r.Duration = 0;
  CompleteTestResult(*run, r, testing::T0() + 3100ms);
  EXPECT_EQ(r.TestCategoryName, "DEMO G");
  EXPECT_EQ(r.TestCaseName, "t");
  EXPECT_EQ(r.Duration, std::optional<int64_t>(3));
  auto c = ToTestCaseResult(r);
  EXPECT_EQ(c.FailureMessage->Message, "test case t failed");
  EXPECT_EQ(c.Time, 3);

  TestResult e;
  e.TestCaseName = "x";
  e.Error = JUnitErrorMessage{"T", ""};
  // A result ended at the start time with no duration set keeps none, and its entry's time is 0.
  CompleteTestResult(*run, e, testing::T0());
  EXPECT_FALSE(e.Duration);
  auto ec = ToTestCaseResult(e);
  EXPECT_EQ(ec.Error, "error while running test case x");
  EXPECT_EQ(ec.Time, 0);
}

TEST(TestLevelReporterTest, UsesTheProcessWideReporterAtEachCall) {
  testing::TempDir tmp;
  auto run = testing::MakeRun(tmp.path(), {"G", "t"});
  auto tlr = NewTestLevelReporter(nullptr);
  TestResult r;
  r.Passed = true;
  r.TestCaseName = "t";
  // With no process-wide reporter set, sending fails and no group can be read.
  SetSuiteLevelReporter(nullptr);
  EXPECT_FALSE(tlr->SendResult(*run, r));
  EXPECT_FALSE(tlr->GetJUnitGroupResult("G"));

  ReportInput in;
  in.ExecutionId = "exec-1";
  in.Suite.Id = "DEMO";
  in.ReportPath = tmp.path();
  auto reporter = NewReporter(in, std::make_shared<metrics::NoOpMetrics>());
  SetSuiteLevelReporter(reporter);
  ASSERT_TRUE(tlr->SendResult(*run, r));
  EXPECT_TRUE(run->AddedJunitResult());
  EXPECT_EQ(reporter->GetJUnitGroupResult("G")->TestCases.size(), 1u);
  // The sent result's endpoint reads the same group through the test-level reporter.
  auto seen = tlr->GetJUnitGroupResult("G");
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].Name, "t");
  EXPECT_FALSE((*seen)[0].Skipped);
  // Clears the process-wide reporter so later tests do not see this one.
  SetSuiteLevelReporter(nullptr);
}

}  // namespace
}  // namespace report
