// The test-level reporter: turns one result sent by a test case through the local API into
// a JUnit entry of the suite-level reporter. The result record is testrun/test_result.h's.
#pragma once

#include <memory>

#include "base/log.h"
#include "vetra/report/junit.h"
#include "vetra/testrun/test_result.h"

namespace report {

class Reporter;

using testrun::TestResult;

// The JUnit entry of a completed result.
JUnitTestCaseResult ToTestCaseResult(const TestResult& r);

// What "sendResult" records results through: SendResult adds the entry to the suite-level
// reporter, GetJUnitGroupResult reads that reporter's group.
using TestLevelReporter = testrun::ResultReporter;

// Adds to the process-wide suite-level reporter, looked up at each call.
std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger);
// Adds to `suiteReporter`.
std::shared_ptr<TestLevelReporter> NewTestLevelReporter(std::shared_ptr<base::log::Logger> logger,
                                                        std::shared_ptr<Reporter> suiteReporter);

}  // namespace report
