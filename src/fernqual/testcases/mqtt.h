// "mqtt": the runtime installed, provisioned and started on the device; the suite's messaging
// component (its jar in a test bucket) deployed from the cloud; a time-stamped message
// published to its topic must come back as the component's echo in its log.
#pragma once

#include <memory>

#include "base/error.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/deployment/mqtt_deployment.h"
#include "fernqual/product/product_actions.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/program/test_context.h"

namespace fernqual::testcases {

struct MqttTestDeps {
  std::shared_ptr<product::ProductActions> actions{};
  std::shared_ptr<product::ProvisioningHelperI> provisioning{};
  std::shared_ptr<deployment::MQTTDeploymentI> mqtt{};
  TimeoutSleep sleeper{};
};

std::unique_ptr<Test> NewMqttTest(TestCaseExecutionContext& ctx, MqttTestDeps deps);
base::Result<std::unique_ptr<Test>> NewMqttTest(TestCaseExecutionContext& ctx);

}  // namespace fernqual::testcases
