// Creates the test named on the command line. Names are matched exactly.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

// The seven test case names of the suite.
inline constexpr const char* kMqtt = "mqtt";
inline constexpr const char* kJavaVersion = "javaVersion";
inline constexpr const char* kCloudComponent = "cloudComponent";
inline constexpr const char* kLocalComponent = "localComponent";
inline constexpr const char* kPreTestValidation = "preTestValidation";
inline constexpr const char* kFlitDeploymentTest = "flitDeploymentTest";
inline constexpr const char* kVersionCompatibility = "versionCompatibility";

// An unknown name fails with "specified test case was not found".
base::Result<std::unique_ptr<Test>> NewTest(const std::string& name, TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
