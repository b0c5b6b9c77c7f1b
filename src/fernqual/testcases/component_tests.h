// "localComponent" and "cloudComponent": the runtime installed, provisioned and started on the
// device, then the test component deployed through the runtime's tool and upgraded, either
// locally (to 2.0.0) or from the cloud (its published "Updated" script).
#pragma once

#include <memory>

#include "base/error.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/deployment/cloud_deployment.h"
#include "fernqual/deployment/local_deployment.h"
#include "fernqual/product/product_actions.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

// What the two tests are built from; the defaults come from the context and the cloud session.
struct ComponentTestDeps {
  std::shared_ptr<product::ProductActions> actions{};
  std::shared_ptr<product::ProvisioningHelperI> provisioning{};
  std::shared_ptr<deployment::LocalDeployment> local{};
  std::shared_ptr<deployment::CloudDeployment> cloud{};  // cloudComponent only
  TimeoutSleep sleeper{};
};

// The action, provisioning and local deployment objects made from the context.
base::Result<ComponentTestDeps> DefaultComponentTestDeps(TestCaseExecutionContext& ctx);

std::unique_ptr<Test> NewLocalComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps);
base::Result<std::unique_ptr<Test>> NewLocalComponentTest(TestCaseExecutionContext& ctx);

std::unique_ptr<Test> NewCloudComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps);

// Before the set-up waits for the command-line component at the user data's version: fails at
// once, naming both versions and the user-data key, when the version that provisioning deployed
// (a release build deploys the runtime's own) can never show the one waited for.
base::Status CheckCliVersionBeforeWait(const product::ProvisionedResources& provisioned,
                                       const std::string& userCliVersion);
base::Result<std::unique_ptr<Test>> NewCloudComponentTest(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
