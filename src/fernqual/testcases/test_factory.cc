/*
 * Maps a test case name to its factory by exact, case-sensitive comparison against the name
 * constants. It tries each constant in turn and returns the first match; no match gives the
 * not-found error.
 */
#include "fernqual/testcases/test_factory.h"

#include "fernqual/testcases/component_tests.h"
#include "fernqual/testcases/flit_deployment_test.h"
#include "fernqual/testcases/java_version.h"
#include "fernqual/testcases/mqtt.h"
#include "fernqual/testcases/pre_test_validation.h"
#include "fernqual/testcases/version_compatibility.h"

namespace fernqual::testcases {

base::Result<std::unique_ptr<Test>> NewTest(const std::string& name, TestCaseExecutionContext& ctx) {
  if (name == kJavaVersion) return NewJavaVersionTest(ctx);
  if (name == kPreTestValidation) return NewPreTestValidation(ctx);
  // This factory returns a Result itself, so its setup failures pass through unchanged instead of
  // being reported as not found.
  if (name == kVersionCompatibility) return NewVersionCompatibilityTest(ctx);
  if (name == kLocalComponent) return NewLocalComponentTest(ctx);
  if (name == kCloudComponent) return NewCloudComponentTest(ctx);
  if (name == kMqtt) return NewMqttTest(ctx);
  if (name == kFlitDeploymentTest) return NewFlitDeploymentTest(ctx);
  return base::Err("specified test case was not found");
}

}  // namespace fernqual::testcases
