/*
 * Judges one RunTask run from its JUnit results. The selected groups are judged by their failure
 * and error counts, then the selected test cases by their own entries. Either search returns
 * MissingResult as soon as it meets an id that has no entry.
 */
#include "vetra/states/verdict.h"

#include <re2/re2.h>

#include <algorithm>

namespace states {

std::variant<RunTaskVerdict, MissingResult> JudgeRunTask(const report::JUnitTestSuiteResult& junit,
                                                         const std::vector<std::string>& groupIds,
                                                         const std::optional<std::vector<std::string>>& testIds,
                                                         const std::string& resultVar) {
  RunTaskVerdict v;
  for (const auto& g : groupIds) {
    const report::JUnitTestGroupResult* found = nullptr;
    for (const auto& gr : junit.Groups)
      if (gr.Name == g) found = &gr;
    if (!found) return MissingResult{"unable to find test group in junit suite result", "groupId", g};
    // The loop stops at the first failing group, so group ids after it are not looked up.
    if (found->Failures + found->Errors > 0) {
      v.groupsPassed = false;
      break;
    }
  }
  if (testIds && !testIds->empty()) {
    for (const auto& id : *testIds) {
      const report::JUnitTestCaseResult* tc = nullptr;
      for (const auto& gr : junit.Groups) {
        if (std::find(groupIds.begin(), groupIds.end(), gr.Name) == groupIds.end()) continue;
        for (const auto& c : gr.TestCases)
          if (c.TestId == id) tc = &c;
      }
      if (!tc) return MissingResult{"unable to find test case in junit group result", "testId", id};
      // A test case fails on a non-empty Error or on any failure message, even an empty one.
      if (!tc->Error.empty() || tc->FailureMessage.has_value()) {
        v.testsPassed = false;
        break;
      }
    }
  }
  v.suiteFailed = !v.groupsPassed && !v.testsPassed;
  static const RE2 kTestCaseVar(".*_.*_passed");
  // "g2_e_passed" matches and takes testsPassed. "result" and "all_passed" (one underscore) do not
  // match and take groupsPassed.
  v.result = RE2::PartialMatch(resultVar, kTestCaseVar) ? v.testsPassed : v.groupsPassed;
  return v;
}

}  // namespace states
