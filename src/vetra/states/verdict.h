// The pass/fail verdict of a RunTask state, from the JUnit results of its run: whether the
// selected groups passed, whether the selected test cases passed, and what the state sets.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vetra/report/junit.h"

namespace states {

struct RunTaskVerdict {
  bool groupsPassed = true;
  bool testsPassed = true;
  // The value of the state's result variable: a "<group>_<test>_passed" style name takes the
  // test cases' verdict, any other the groups'.
  bool result = true;
  // Both the groups and the test cases failed.
  bool suiteFailed = false;
};

// A group or test case that the results do not hold: the run is broken, not failed.
struct MissingResult {
  std::string message;  // "unable to find test group in junit suite result", ...
  std::string field;    // "groupId" or "testId"
  std::string id;
};

// Judges `junit` for `groupIds` and, when given and not empty, `testIds` (looked up in the
// selected groups only). Groups are judged by their failure and error counts, test cases by
// their failure and error entries.
std::variant<RunTaskVerdict, MissingResult> JudgeRunTask(const report::JUnitTestSuiteResult& junit,
                                                         const std::vector<std::string>& groupIds,
                                                         const std::optional<std::vector<std::string>>& testIds,
                                                         const std::string& resultVar);

}  // namespace states
