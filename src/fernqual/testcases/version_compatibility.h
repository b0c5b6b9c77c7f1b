// "versionCompatibility": the runtime version in the user's distribution zip must be one the
// cloud test-suite service supports with this runner and suite; on success it is left in
// product_version.json for the runner's report.
#pragma once

#include <functional>
#include <memory>

#include "fernqual/program/test_context.h"
#include "fernqual/testcases/version_check.h"

namespace fernqual::testcases {

inline constexpr const char* kSuiteType = "FLV2Q";

struct VersionCompatibilityDeps {
  VersionCheck check;
  std::string signingName;
  nimbus::Credentials credentials;
  std::function<base::Result<std::string>()> vetraVersion;  // the runner's version file
};

std::unique_ptr<Test> NewVersionCompatibilityTest(TestCaseExecutionContext& ctx, VersionCompatibilityDeps deps);
// With the build's service, the environment's credentials and the running program's path.
base::Result<std::unique_ptr<Test>> NewVersionCompatibilityTest(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
