/*
 * Tests for the ValidateTestGroup and ValidateTestGroupResult states, driven through the
 * StateFixture helpers Fill, Reset, Run, Flag and IsSet and the fake scheduler, task manager and
 * event bus that the fixture exposes. Each case fills the run's suite and any command-line group
 * or test selections, runs a state from its JSON definition, then checks the returned Next and
 * Error, the cases and arguments of the scheduled task, the state flags and the published events.
 * The result state shows findings gathered by an earlier ValidateTestGroup run, so the tests run
 * the two states in that order. Running the result state with no earlier validation is tested as a
 * report error.
 */
#include <gtest/gtest.h>

#include "vetra/qualstates/test_util.h"
#include "vetra/scheduler/task.h"

namespace qualstates::testing {
namespace {

using testrun::ExecutionResult;

// The exact ERROR message expected when neither the state nor the command line names a group; no
// task is scheduled in that case.
const char* kNoGroupMessage =
    "A test group was not provided in this ValidateTestGroup state and the test runner did not provide specific test "
    "groups through the CLI. A ValidateTestGroup state without a test group provided is only valid if there are "
    "specific groups provided by the test runner. Either provide a test group in the ValidateTestGroup state or add a "
    "Choice state which checks for specific test groups before the ValidateTestGroup state.";
// The start of the message that ValidateTestGroupResult publishes; each finding's text follows it,
// and the tests expect one extra "\n" at the end.
const char* kFindingsPrefix =
    "Some information provided or your device configuration is invalid. Please address the following issues which are "
    "preventing the tests from running:\n";

class ValidateTestGroupTest : public StateFixture {
 protected:
  // Builds "GroupId/Id" for each test case of the task at index `task`, in the task's own order.
  // An index past the end returns an empty list instead of failing, so cases that scheduled
  // nothing compare cleanly against {}.
  std::vector<std::string> ScheduledIds(size_t task = 0) const {
    std::vector<std::string> ids;
    if (task >= scheduler->tasks.size()) return ids;
    for (const auto& tc : scheduler->tasks[task]->TestCases()) ids.push_back(tc->GroupId + "/" + tc->Id);
    return ids;
  }
};

TEST_F(ValidateTestGroupTest, RunsTheGroupInValidationModeOnACopyOfTheSuite) {
  Fill();
  // This state uses the lower-case key "testGroup" while the others use "TestGroup", so the
  // builder accepts both.
  auto r = Run("ValidateTestGroup", R"({"Type":"ValidateTestGroup","testGroup":"G1","Next":"N"})");
  EXPECT_EQ(r.Next, "N");
  EXPECT_EQ(r.Error, "");
  EXPECT_FALSE(r.End);
  ASSERT_EQ(scheduler->tasks.size(), 1u);
  auto& t = scheduler->tasks[0];
  EXPECT_EQ(ScheduledIds(), (std::vector<std::string>{"G1/T1", "G1/T2"}));
  EXPECT_TRUE(t->IsValidationSuite());
  EXPECT_TRUE(t->GetTestsToSkip().empty());
  EXPECT_EQ(t->ExecutionId(), "exec-1");
  // The scheduled task is also registered with the task manager under its own id.
  EXPECT_TRUE(taskManager->SearchTask(t->TaskId()));
  for (const auto& tc : t->TestCases()) {
    // Validation mode appends "--validate true" to each case's arguments on all three platforms;
    // the suite's own T1 keeps only "--id T1" (checked below), so the state works on a copy of the
    // suite.
    EXPECT_EQ(tc->Execution.Linux.Args, (std::vector<std::string>{"--id", tc->Id, "--validate", "true"}));
    EXPECT_EQ(tc->Execution.Mac.Args, (std::vector<std::string>{"--id", tc->Id, "--validate", "true"}));
    EXPECT_EQ(tc->Execution.Win.Args, (std::vector<std::string>{"--id", tc->Id, "--validate", "true"}));
    EXPECT_EQ(tc->DirPath, "/suites/" + tc->Id);  // the test program is still found
  }
  // The suite of the run is untouched.
  EXPECT_FALSE(suite->IsValidationSuite);
  EXPECT_EQ(suite->Groups[0].TestCases[0].Execution.Linux.Args, (std::vector<std::string>{"--id", "T1"}));
  // A clean validation sets neither error flag and publishes nothing at this point.
  EXPECT_FALSE(IsSet(states::kHasValidationErrors));
  EXPECT_FALSE(IsSet(states::kHasExecutionErrors));
  EXPECT_TRUE(bus.events.empty());

  // Only empty findings: the result state has nothing to say.
  auto shown = Run("ValidateTestGroupResult", R"({"Type":"ValidateTestGroupResult","Next":"M"})");
  EXPECT_EQ(shown.Next, "M");
  EXPECT_EQ(shown.Error, "");
  EXPECT_TRUE(bus.events.empty());
}

// A table of selection rules. A group in the state wins over command-line groups. Command-line
// groups come out as G1 then G2 even though they were given as G2, G1. Test ids in the state win
// over command-line ids. An empty TestCases list selects the whole group and ignores the
// command-line ids.
TEST_F(ValidateTestGroupTest, SelectsGroupsAndTestCases) {
  struct Case {
    const char* name;
    const char* state;
    std::optional<std::vector<std::string>> specificGroups;
    std::vector<std::string> specificTests;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"own group wins over the command line", R"({"TestGroup":"G2","Next":"N"})", std::vector<std::string>{"G1"}, {},
       {"G2/T3"}},
      {"command-line groups", R"({"Next":"N"})", std::vector<std::string>{"G2", "G1"}, {},
       {"G1/T1", "G1/T2", "G2/T3"}},
      {"command-line test ids", R"({"TestGroup":"G1","Next":"N"})", std::nullopt, {"T2"}, {"G1/T2"}},
      {"own test ids win", R"({"TestGroup":"G1","TestCases":["T1"],"Next":"N"})", std::nullopt, {"T2"}, {"G1/T1"}},
      {"an empty own list means the whole group", R"({"TestGroup":"G1","TestCases":[],"Next":"N"})", std::nullopt,
       {"T2"}, {"G1/T1", "G1/T2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset clears the scheduler, flags and events between cases, so the tasks of one case can't
    // be counted in the next.
    Reset();
    Fill(c.specificGroups, c.specificTests);
    auto r = Run("ValidateTestGroup", c.state);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(ScheduledIds(), c.want);
    if (!scheduler->tasks.empty()) {
      for (const auto& tc : scheduler->tasks[0]->TestCases()) {
        // Every selected case, including those chosen through the command line, ends with the
        // validate value.
        EXPECT_EQ(tc->Execution.Linux.Args.back(), "true") << tc->Id;
      }
    }
  }
}

// Each failure returns Next "N" with Error "ValidationTaskError" and sets the execution-errors
// flag. It also publishes exactly one ERROR event, whose message and listed fields are compared.
// Selection failures schedule nothing. A run that leaves no findings file still runs, but fails
// when its findings are read.
TEST_F(ValidateTestGroupTest, FailuresSetExecutionErrors) {
  struct Case {
    const char* name;
    const char* state;
    std::optional<std::vector<std::string>> specificGroups;
    bool writeFiles;
    std::string message;
    std::map<std::string, std::string> fields;  // expected subset
  };
  // In "unknown group" G1 is valid but G9 is not, and the whole selection fails. In the test-id
  // case only T9 and T3 are reported, in the order given, because T1 is in G1 and T3 belongs to
  // G2.
  const Case cases[] = {
      {"no group anywhere", R"({"Next":"N"})", std::nullopt, true, kNoGroupMessage, {{"executionId", "exec-1"}}},
      {"unknown group", R"({"Next":"N"})", std::vector<std::string>{"G1", "G9"}, true,
       "The groupId 'G9' does not exist in suite 'DEMO_1.0.0'. Please provide a valid groupId. You may run the "
       "'list-groups' command to view all the valid groups.",
       {{"executionId", "exec-1"}, {"groupId", "G9"}}},
      {"test ids outside the first group", R"({"TestGroup":"G1","TestCases":["T9","T1","T3"],"Next":"N"})",
       std::nullopt, true,
       "The following test cases '[T9 T3]' does not exist in group 'G1'. Please provide valid testIds.",
       {{"executionId", "exec-1"}, {"groupId", "G1"}}},
      {"no findings file", R"({"TestGroup":"G2","Next":"N"})", std::nullopt, false,
       "Unable to add validation result to report", {{"executionId", "exec-1"}, {"testCaseId", "T3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Scripting T3 as passed with an empty findings string makes its run leave no findings file.
    // The other cases never reach a run.
    if (!c.writeFiles) scheduler->script["T3"] = ScriptedRun{ExecutionResult::kPassed, ""};
    Fill(c.specificGroups);
    auto r = Run("ValidateTestGroup", c.state);
    EXPECT_EQ(r.Next, "N");
    EXPECT_EQ(r.Error, "ValidationTaskError");
    EXPECT_TRUE(Flag(states::kHasExecutionErrors));
    ASSERT_EQ(bus.events.size(), 1u);
    EXPECT_EQ(bus.events[0].level, "ERROR");
    EXPECT_EQ(bus.events[0].message, c.message);
    // Only the listed fields are compared; the event may carry others.
    for (const auto& [k, v] : c.fields) EXPECT_EQ(bus.events[0].fields[k], v) << k;
    if (!c.writeFiles) {
      // The underlying cause is carried in the "error" field, not in the message.
      EXPECT_NE(bus.events[0].fields["error"].find("validation result file does not exist"), std::string::npos);
    } else {
      EXPECT_TRUE(scheduler->tasks.empty());  // nothing ran
    }
  }
}

// Each run's findings are a JSON object. A member whose value is an empty string counts as no
// finding. Any non-empty nested or text value sets the validation-errors flag, and so does a run
// that does not pass, even with "{}". ValidateTestGroup itself publishes nothing here.
// ValidateTestGroupResult later shows all findings in one ERROR event with no fields.
TEST_F(ValidateTestGroupTest, FindingsAndFailedRunsAreValidationErrors) {
  struct Case {
    const char* name;
    ScriptedRun t2;
    bool validationErrors;
    std::string shown;  // the findings text; empty: no event
  };
  // Worked formats: {"device":{"ssh":"cannot connect"}} renders as the quoted key, " {", a
  // newline, a tab and the quoted inner pair, then a newline, "}" and a blank line. A plain string
  // value is printed unquoted after its quoted key, as in "\"userdata\": vendorPath is missing".
  const Case cases[] = {
      {"empty findings only", {ExecutionResult::kPassed, R"({"device":{"ssh":""}})"}, false, ""},
      {"a nested finding", {ExecutionResult::kPassed, R"({"device":{"ssh":"cannot connect"}})"}, true,
       "\"device\": {\n\t\"ssh\": \"cannot connect\"\n}\n\n"},
      {"a text finding", {ExecutionResult::kPassed, R"({"userdata":"vendorPath is missing"})"}, true,
       "\"userdata\": vendorPath is missing\n\n"},
      {"a run that did not pass", {ExecutionResult::kExecutionError, "{}"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Only T2 is scripted; T1 is left unscripted in every case.
    scheduler->script["T2"] = c.t2;
    Fill();
    auto r = Run("ValidateTestGroup", R"({"TestGroup":"G1","Next":"N"})");
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(Flag(states::kHasValidationErrors), c.validationErrors);
    EXPECT_FALSE(IsSet(states::kHasExecutionErrors));
    EXPECT_TRUE(bus.events.empty());

    auto shown = Run("ValidateTestGroupResult", R"({"Next":"M"})");
    EXPECT_EQ(shown.Next, "M");
    EXPECT_EQ(shown.Error, "");
    if (c.shown.empty()) {
      EXPECT_TRUE(bus.events.empty());
    } else {
      ASSERT_EQ(bus.events.size(), 1u);
      EXPECT_EQ(bus.events[0].level, "ERROR");
      EXPECT_EQ(bus.events[0].message, kFindingsPrefix + c.shown + "\n");
      EXPECT_TRUE(bus.events[0].fields.empty());
    }
  }
}

// With no prior validation, the result state can't marshal an aggregate result. It returns
// "ReportError", sets the execution-errors flag and reports the cause in an "err" field, yet it
// still moves to Next "M".
TEST_F(ValidateTestGroupTest, ResultBeforeAnyValidationIsAReportError) {
  Fill();
  auto r = Run("ValidateTestGroupResult", R"({"Type":"ValidateTestGroupResult","Next":"M"})");
  EXPECT_EQ(r.Next, "M");
  EXPECT_EQ(r.Error, "ReportError");
  EXPECT_TRUE(Flag(states::kHasExecutionErrors));
  ASSERT_EQ(bus.events.size(), 1u);
  EXPECT_EQ(bus.events[0].level, "ERROR");
  EXPECT_EQ(bus.events[0].message, "Unable to display validation errors");
  EXPECT_EQ(bus.events[0].fields["executionId"], "exec-1");
  EXPECT_NE(bus.events[0].fields["err"].find("unable to marshal aggregate validation result"), std::string::npos);
}

// FromJson rejects TestCases given as a string rather than a list, and rejects malformed JSON. It
// accepts a lower-case "testcases" set to null alongside an unknown member.
TEST_F(ValidateTestGroupTest, BuilderRejectsMistypedMembers) {
  auto builders = Builders();
  EXPECT_FALSE(builders.at("ValidateTestGroup")->FromJson(R"({"TestCases":"T1"})", nullptr));
  EXPECT_FALSE(builders.at("ValidateTestGroup")->FromJson("{", nullptr));
  EXPECT_TRUE(builders.at("ValidateTestGroup")->FromJson(R"({"testcases":null,"Unknown":1})", nullptr));
}

}  // namespace
}  // namespace qualstates::testing
