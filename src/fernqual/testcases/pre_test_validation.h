// "preTestValidation": the runner can use sudo as root on the device, and the shell commands
// the tests rely on are there.
#pragma once

#include <memory>

#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

std::unique_ptr<Test> NewPreTestValidation(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
