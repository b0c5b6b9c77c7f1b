// "javaVersion": the device's Java is at least 1.8.0.
#pragma once

#include <memory>
#include <string_view>

#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

inline constexpr const char* kMinimumJavaVersion = "1.8.0";

// Compares dotted numbers part by part up to the shorter length; undecided means sufficient
// (so "1.8" and "17" both satisfy "1.8.0").
bool IsVersionSufficient(std::string_view version, std::string_view minimum);

std::unique_ptr<Test> NewJavaVersionTest(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
