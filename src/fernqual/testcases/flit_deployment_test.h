// "flitDeploymentTest": the runtime installed, provisioned (with the Flit role) and started on
// the device; a Flit function from the suite's jar deployed to it as a component subscribed to
// a topic; a message published there must show up in the function's log on the device.
#pragma once

#include <memory>

#include "base/error.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/deployment/flit_deployment.h"
#include "fernqual/deployment/local_deployment.h"
#include "fernqual/product/product_actions.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

struct FlitTestDeps {
  std::shared_ptr<product::ProductActions> actions{};
  std::shared_ptr<product::ProvisioningHelperI> provisioning{};
  std::shared_ptr<deployment::LocalDeployment> local{};  // only its clean-up steps run
  std::shared_ptr<deployment::FlitDeploymentI> flit{};
  TimeoutSleep sleeper{};
};

std::unique_ptr<Test> NewFlitDeploymentTest(TestCaseExecutionContext& ctx, FlitTestDeps deps);
base::Result<std::unique_ptr<Test>> NewFlitDeploymentTest(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
