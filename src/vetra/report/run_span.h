// One ended test run as the timeline of the HTML report shows it: which device ran which
// test case, from when to when, with what result.
#pragma once

#include <chrono>
#include <string>

#include "vetra/testrun/testrun.h"

namespace report {

struct TestRunSpan {
  std::string groupId;
  std::string testCaseId;
  std::string deviceId;  // empty: the run had no device under test
  std::chrono::system_clock::time_point start, end;
  testrun::ExecutionResult result = testrun::ExecutionResult::kPassed;
};

}  // namespace report
