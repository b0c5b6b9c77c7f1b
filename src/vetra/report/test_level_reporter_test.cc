#include "vetra/report/test_level_reporter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "vetra/report/report_test_util.h"
#include "vetra/report/reporter.h"

namespace report {
namespace {

using namespace std::chrono_literals;

TEST(TestResultTest, DecodesTheSentRecord) {
  auto j = nlohmann::json::parse(R"({"testCategoryName": "cat", "TESTCASENAME": "n",
      "failure": {"type": "Timeout", "message": "slow"}, "passed": false, "duration": 4, "unknown": 1})");
  TestResult r;
  ASSERT_TRUE(base::json::Decode(j, r));
  EXPECT_EQ(r.TestCategoryName, "cat");
  EXPECT_EQ(r.TestCaseName, "n");
  ASSERT_TRUE(r.Failure);
  EXPECT_EQ(r.Failure->Type, "Timeout");
  EXPECT_EQ(r.Duration, std::optional<int64_t>(4));
  EXPECT_EQ(OutcomeCount(r), 1);

  TestResult bad;
  EXPECT_FALSE(base::json::Decode(nlohmann::json::parse(R"({"passed": "yes"})"), bad));
  TestResult two;
  ASSERT_TRUE(base::json::Decode(nlohmann::json::parse(R"({"passed": true, "skipped": {}})"), two));
  EXPECT_EQ(OutcomeCount(two), 2);
}

TEST(TestResultTest, DefaultsAndConversion) {
  testing::TempDir tmp;
  auto run = testing::MakeRun(tmp.path(), {"G", "t", false, 1s});
  TestResult r;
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
  CompleteTestResult(*run, e, testing::T0());
  EXPECT_FALSE(e.Duration);
  auto ec = ToTestCaseResult(e);
  EXPECT_EQ(ec.Error, "error while running test case x");
  EXPECT_EQ(ec.Time, 0);
}

TEST(TestResultTest, RepeatedResults) {
  JUnitTestGroupResult g;
  JUnitTestCaseResult skipped, passed;
  skipped.Name = "s";
  skipped.Skipped = JUnitSkippedMessage{};
  passed.Name = "p";
  g.TestCases = {skipped, passed};
  TestResult pass, skip;
  pass.Passed = true;
  skip.Skipped = JUnitSkippedMessage{};
  struct Case {
    const char* name;
    const TestResult* result;
    RepeatedResult want;
  } cases[] = {
      {"s", &pass, RepeatedResult::kNew},     {"s", &skip, RepeatedResult::kNew},
      {"p", &pass, RepeatedResult::kReject},  {"p", &skip, RepeatedResult::kIgnore},
      {"new", &pass, RepeatedResult::kNew},
  };
  for (const auto& c : cases) {
    TestResult r = *c.result;
    r.TestCaseName = c.name;
    EXPECT_EQ(CheckRepeatedResult(&g, r), c.want) << c.name;
  }
  EXPECT_EQ(CheckRepeatedResult(nullptr, pass), RepeatedResult::kNew);
}

TEST(TestLevelReporterTest, UsesTheProcessWideReporterAtEachCall) {
  testing::TempDir tmp;
  auto run = testing::MakeRun(tmp.path(), {"G", "t"});
  auto tlr = NewTestLevelReporter(nullptr);
  TestResult r;
  r.Passed = true;
  r.TestCaseName = "t";
  SetSuiteLevelReporter(nullptr);
  EXPECT_FALSE(tlr->SendResult(*run, r));

  ReportInput in;
  in.ExecutionId = "exec-1";
  in.Suite.Id = "DEMO";
  in.ReportPath = tmp.path();
  auto reporter = NewReporter(in, std::make_shared<metrics::NoOpMetrics>());
  SetSuiteLevelReporter(reporter);
  ASSERT_TRUE(tlr->SendResult(*run, r));
  EXPECT_TRUE(run->AddedJunitResult());
  EXPECT_EQ(reporter->GetJUnitGroupResult("G")->TestCases.size(), 1u);
  SetSuiteLevelReporter(nullptr);
}

}  // namespace
}  // namespace report
