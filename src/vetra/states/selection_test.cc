/*
 * Table tests of SelectGroups over a two-group suite, covering which source of groups and tests
 * wins, the two error messages with their fields, and FindGroup's hit and miss.
 */
#include "vetra/states/selection.h"

#include <gtest/gtest.h>

#include "vetra/states/vars.h"
#include "vetra/workflow/context.h"

namespace states {
namespace {

// A suite "DEMO" at version "1.0.0" with groups g1 and g2 and no test cases; the unknown-group
// message joins the two as "DEMO_1.0.0".
suite::Suite TwoGroups() {
  suite::Suite s;
  s.Id = "DEMO";
  s.Version = "1.0.0";
  s.Groups.resize(2);
  s.Groups[0].Id = "g1";
  s.Groups[1].Id = "g2";
  return s;
}

using Ids = std::optional<std::vector<std::string>>;

// Each row gives the command-line groups and tests, the state's own group and tests, and the
// expected groups and test ids.
TEST(SelectGroupsTest, OwnGroupAndTestsWinOverTheCommandLine) {
  struct Row {
    std::string name;
    Ids cliGroups, cliTests;
    std::string ownGroup;
    Ids ownTests;
    std::vector<std::string> groups;
    Ids tests;
  } rows[] = {
      {"own group only", std::nullopt, std::nullopt, "g1", std::nullopt, {"g1"}, std::nullopt},
      {"own group over command line", Ids{{"g2"}}, std::nullopt, "g1", std::nullopt, {"g1"}, std::nullopt},
      {"command line groups", Ids{{"g2", "g1"}}, std::nullopt, "", std::nullopt, {"g2", "g1"}, std::nullopt},
      {"command line tests", Ids{{"g1"}}, Ids{{"t1"}}, "", std::nullopt, {"g1"}, Ids{{"t1"}}},
      {"own tests over command line", std::nullopt, Ids{{"t1"}}, "g1", Ids{{"t2"}}, {"g1"}, Ids{{"t2"}}},
      {"own empty test list still wins", std::nullopt, Ids{{"t1"}}, "g1", Ids{std::vector<std::string>{}}, {"g1"}, Ids{std::vector<std::string>{}}},
  };
  for (const auto& row : rows) {
    // A fresh context per row, so values set by one row never reach the next.
    workflow::DefaultContext ctx;
    // An absent column leaves the variable unset, which SelectGroups reads as nothing given on the
    // command line.
    if (row.cliGroups) ctx.Set(kSpecificTestGroups, *row.cliGroups);
    if (row.cliTests) ctx.Set(kSpecificTestCases, *row.cliTests);
    auto got = SelectGroups(ctx, TwoGroups(), "exec", "RunTask", row.ownGroup, row.ownTests);
    ASSERT_TRUE(std::holds_alternative<Selection>(got)) << row.name;
    EXPECT_EQ(std::get<Selection>(got).groupIds, row.groups) << row.name;
    EXPECT_EQ(std::get<Selection>(got).testIds, row.tests) << row.name;
  }
}

TEST(SelectGroupsTest, NoGroupOrAnUnknownGroupIsAnError) {
  workflow::DefaultContext ctx;
  // Neither the state nor the context names a group, so the first error comes back with the state
  // type in all four places.
  auto none = SelectGroups(ctx, TwoGroups(), "exec", "ValidateTestGroup", "", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SelectionError>(none));
  EXPECT_EQ(std::get<SelectionError>(none).message,
            "A test group was not provided in this ValidateTestGroup state and the test runner did not provide "
            "specific test groups through the CLI. A ValidateTestGroup state without a test group provided is only "
            "valid if there are specific groups provided by the test runner. Either provide a test group in the "
            "ValidateTestGroup state or add a Choice state which checks for specific test groups before the "
            "ValidateTestGroup state.");

  // g1 exists and passes; "nope" does not, and the message names it.
  ctx.Set(kSpecificTestGroups, std::vector<std::string>{"g1", "nope"});
  auto unknown = SelectGroups(ctx, TwoGroups(), "exec", "RunTask", "", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<SelectionError>(unknown));
  const auto& e = std::get<SelectionError>(unknown);
  EXPECT_EQ(e.message,
            "The groupId 'nope' does not exist in suite 'DEMO_1.0.0'. Please provide a valid groupId. You may run the "
            "'list-groups' command to view all the valid groups.");
  // The fields are executionId and then groupId, so the second holds the unknown group.
  ASSERT_EQ(e.fields.size(), 2u);
  EXPECT_EQ(e.fields[1].Value, "nope");
}

TEST(SelectGroupsTest, FindGroup) {
  auto s = TwoGroups();
  EXPECT_EQ(FindGroup(s, "g2"), &s.Groups[1]);
  EXPECT_EQ(FindGroup(s, "g3"), nullptr);
}

}  // namespace
}  // namespace states
