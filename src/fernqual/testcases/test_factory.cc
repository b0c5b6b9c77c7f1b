#include "fernqual/testcases/test_factory.h"

#include "base/format.h"
#include "fernqual/testcases/component_tests.h"
#include "fernqual/testcases/java_version.h"
#include "fernqual/testcases/pre_test_validation.h"
#include "fernqual/testcases/version_compatibility.h"

namespace fernqual::testcases {

base::Result<std::unique_ptr<Test>> NewTest(const std::string& name, TestCaseExecutionContext& ctx) {
  if (name == kJavaVersion) return NewJavaVersionTest(ctx);
  if (name == kPreTestValidation) return NewPreTestValidation(ctx);
  if (name == kVersionCompatibility) return NewVersionCompatibilityTest(ctx);
  if (name == kLocalComponent) return NewLocalComponentTest(ctx);
  if (name == kCloudComponent) return NewCloudComponentTest(ctx);
  if (name == kMqtt || name == kFlitDeploymentTest) {
    // Known to the suite, but this build cannot run it: fail creation rather than report a pass.
    return base::Err(base::Sprintf("test case %q is not available in this build of fernqual", name));
  }
  return base::Err("specified test case was not found");
}

}  // namespace fernqual::testcases
