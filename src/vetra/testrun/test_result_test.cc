/*
 * Tests decoding of the result record, outcome counting, default filling and repeated-result
 * checks against fixed inputs. Each test builds its records inline. The defaults test gives a
 * Testrun a shared test case and a fixed start time, so the elapsed seconds come out exact.
 */
#include "vetra/testrun/test_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "vetra/testrun/testrun.h"

namespace testrun {
namespace {

using namespace std::chrono_literals;

TEST(TestResultTest, DecodesTheSentRecord) {
  // The upper-case key still fills TestCaseName, and the unknown member is ignored.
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
  // A string where a bool is expected fails the whole decode.
  EXPECT_FALSE(base::json::Decode(nlohmann::json::parse(R"({"passed": "yes"})"), bad));
  TestResult two;
  // Decoding does not enforce a single outcome; both outcomes decode, and only OutcomeCount shows
  // there are two.
  ASSERT_TRUE(base::json::Decode(nlohmann::json::parse(R"({"passed": true, "skipped": {}})"), two));
  EXPECT_EQ(OutcomeCount(two), 2);
}

TEST(TestResultTest, DecodeErrors) {
  // Each case pairs an input with the exact error message, so any change in the decoder's wording
  // fails here.
  struct Case {
    const char* json;
    const char* error;  // "" when it decodes
  } cases[] = {
      {R"({"duration": 3.0, "error": null})", ""},  // an integral float counts; null is absent
      {R"({"duration": 2.5})", "json: cannot unmarshal number into field duration of type int64"},
      {R"({"duration": "3"})", "json: cannot unmarshal string into field duration of type int64"},
      {R"({"failure": "boom"})", "json: cannot unmarshal string of type object"},
      {R"({"skipped": {"message": 1}})", "json: cannot unmarshal number into field message of type string"},
      {R"([])", "json: cannot unmarshal array of type object"},
  };
  for (const auto& c : cases) {
    TestResult r;
    auto s = base::json::Decode(nlohmann::json::parse(c.json), r);
    // An empty expected error means the decode must succeed.
    EXPECT_EQ(s ? "" : s.error().message(), c.error) << c.json;
  }
}

TEST(TestResultTest, CompleteFillsTheRunsDefaults) {
  auto tc = std::make_shared<suite::TestCase>();
  tc->Id = "t";
  tc->SuiteId = "DEMO";
  tc->GroupId = "G";
  Testrun run;
  run.TestCase = tc;
  // A start 1000 s after the epoch keeps the elapsed time below exact.
  run.StartTime = std::chrono::system_clock::time_point(1000s);

  TestResult r;
  r.Duration = 0;
  // 2100 ms after the start is 2.1 s, which rounds up to 3.
  CompleteTestResult(run, r, run.StartTime + 2100ms);
  EXPECT_EQ(r.TestCategoryName, "DEMO G");
  EXPECT_EQ(r.TestCaseName, "t");
  EXPECT_EQ(r.Duration, std::optional<int64_t>(3));  // rounded up

  TestResult given;
  given.TestCategoryName = "C";
  given.TestCaseName = "N";
  given.Duration = 7;
  // Values the sender supplied, a nonzero duration included, are kept.
  CompleteTestResult(run, given, run.StartTime + 1s);
  EXPECT_EQ(given.TestCategoryName, "C");
  EXPECT_EQ(given.TestCaseName, "N");
  EXPECT_EQ(given.Duration, std::optional<int64_t>(7));

  TestResult none;  // no duration sent: none is made up
  Testrun bare;     // a run without a test case
  CompleteTestResult(bare, none, std::chrono::system_clock::now());
  // Both ids are empty, so only the separating space remains.
  EXPECT_EQ(none.TestCategoryName, " ");
  EXPECT_EQ(none.TestCaseName, "");
  EXPECT_FALSE(none.Duration);
}

TEST(TestResultTest, RepeatedResults) {
  // "s" was only skipped; "p" passed; "r" was skipped and then replaced by a pass.
  const std::vector<ReportedTestCase> group = {{"s", true}, {"p", false}, {"r", true}, {"r", false}};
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
      {"r", &pass, RepeatedResult::kReject},  {"r", &skip, RepeatedResult::kIgnore},
      {"new", &pass, RepeatedResult::kNew},
  };
  for (const auto& c : cases) {
    TestResult r = *c.result;
    r.TestCaseName = c.name;
    EXPECT_EQ(CheckRepeatedResult(&group, r), c.want) << c.name;
  }
  // Without a group every result counts as new.
  EXPECT_EQ(CheckRepeatedResult(nullptr, pass), RepeatedResult::kNew);
}

}  // namespace
}  // namespace testrun
