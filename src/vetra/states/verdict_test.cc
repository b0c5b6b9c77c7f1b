/*
 * Table tests for JudgeRunTask over a fixed two-group JUnit result. One table checks the four
 * verdict fields for chosen groups, test ids and result variable names. The other checks which
 * group or test id is reported as missing.
 */
#include "vetra/states/verdict.h"

#include <gtest/gtest.h>

namespace states {
namespace {

// Any value of how other than "fail" or "error" gives a passing case; a failure message counts
// even when it is empty.
report::JUnitTestCaseResult Case(const std::string& id, const std::string& how) {
  report::JUnitTestCaseResult c;
  c.TestId = id;
  c.Name = id;
  if (how == "fail") c.FailureMessage = report::JUnitFailureMessage{};
  if (how == "error") c.Error = "boom";
  return c;
}

// Two groups: "g1" passed (a, b), "g2" with a failed test case (c) and an erroring one (d).
report::JUnitTestSuiteResult Results() {
  report::JUnitTestSuiteResult r;
  report::JUnitTestGroupResult g1;
  g1.Name = "g1";
  g1.TestCases = {Case("a", "pass"), Case("b", "pass")};
  report::JUnitTestGroupResult g2;
  g2.Name = "g2";
  // The group counts are set by hand to match its cases, because JudgeRunTask judges groups only
  // by Failures and Errors.
  g2.Failures = 1;
  g2.Errors = 1;
  g2.TestCases = {Case("c", "fail"), Case("d", "error"), Case("e", "pass")};
  r.Groups = {g1, g2};
  return r;
}

TEST(JudgeRunTaskTest, Table) {
  using Ids = std::optional<std::vector<std::string>>;
  // Take the row "passing test in failing group, test variable". g2's counts fail it, so
  // groupsPassed is false, and e passes, so testsPassed is true. suiteFailed stays false because
  // only one side failed, and "g2_e_passed" picks testsPassed, giving result true.
  struct Row {
    std::string name;
    std::vector<std::string> groups;
    Ids tests;
    std::string resultVar;
    bool groupsPassed, testsPassed, result, suiteFailed;
  } rows[] = {
      {"passing group", {"g1"}, std::nullopt, "g1_passed", true, true, true, false},
      {"failing group", {"g2"}, std::nullopt, "g2_passed", false, true, false, false},
      {"one failing group of two", {"g1", "g2"}, std::nullopt, "all_passed", false, true, false, false},
      {"empty test list judges groups only", {"g2"}, Ids{std::vector<std::string>{}}, "g2_passed", false, true, false, false},
      {"passing test in failing group, test variable", {"g2"}, Ids{{"e"}}, "g2_e_passed", false, true, true, false},
      {"passing test in failing group, group variable", {"g2"}, Ids{{"e"}}, "result", false, true, false, false},
      {"failed test", {"g2"}, Ids{{"c"}}, "g2_c_passed", false, false, false, true},
      {"erroring test", {"g2"}, Ids{{"e", "d"}}, "g2_d_passed", false, false, false, true},
      {"failed test in passing group", {"g1", "g2"}, Ids{{"a"}}, "g1_a_passed", false, true, true, false},
  };
  for (const auto& row : rows) {
    auto got = JudgeRunTask(Results(), row.groups, row.tests, row.resultVar);
    ASSERT_TRUE(std::holds_alternative<RunTaskVerdict>(got)) << row.name;
    const auto& v = std::get<RunTaskVerdict>(got);
    EXPECT_EQ(v.groupsPassed, row.groupsPassed) << row.name;
    EXPECT_EQ(v.testsPassed, row.testsPassed) << row.name;
    EXPECT_EQ(v.result, row.result) << row.name;
    EXPECT_EQ(v.suiteFailed, row.suiteFailed) << row.name;
  }
}

// In the first row g1 passes, so the group loop goes on to "nope"; after a failing group it would
// stop before looking up further ids.
TEST(JudgeRunTaskTest, MissingGroupOrTestIsNotAVerdict) {
  struct Row {
    std::vector<std::string> groups;
    std::optional<std::vector<std::string>> tests;
    std::string message, field, id;
  } rows[] = {
      {{"g1", "nope"}, std::nullopt, "unable to find test group in junit suite result", "groupId", "nope"},
      {{"g1"}, std::vector<std::string>{"a", "zz"}, "unable to find test case in junit group result", "testId", "zz"},
      // A test case is looked up in the selected groups only.
      {{"g1"}, std::vector<std::string>{"c"}, "unable to find test case in junit group result", "testId", "c"},
  };
  for (const auto& row : rows) {
    // Any result variable works here, since a missing id returns before the result is chosen.
    auto got = JudgeRunTask(Results(), row.groups, row.tests, "x_y_passed");
    ASSERT_TRUE(std::holds_alternative<MissingResult>(got)) << row.id;
    const auto& m = std::get<MissingResult>(got);
    EXPECT_EQ(m.message, row.message);
    EXPECT_EQ(m.field, row.field);
    EXPECT_EQ(m.id, row.id);
  }
}

}  // namespace
}  // namespace states
