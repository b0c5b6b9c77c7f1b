// The Flit function test's cloud side: a function from the suite's qualification jar, a
// component made from it and subscribed to a topic, its deployment to the provisioned thing, a
// message published to that topic, and the function's log on the device that shows it ran.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/cloud/flit_utils.h"
#include "fernqual/cloud/iot_utils.h"
#include "fernqual/common/poll.h"
#include "fernqual/product/product_actions.h"
#include "fernqual/product/provisioning.h"
#include "util/file_system_utils.h"

namespace fernqual::deployment {

inline constexpr const char* kQualificationJar = "VetraQualificationComponent-1.0.jar";
inline constexpr const char* kFlitHandler = "com.nimbus.iot.vetra.test.VetraQualificationFlit::handleRequest";
inline constexpr const char* kFlitRuntime = "java8";
inline constexpr const char* kFlitFunctionPrefix = "vetra-flv2-flit-function";
inline constexpr const char* kFlitTopicPrefix = "vetra-flit-topic-";
// Published to the function's topic exactly as written.
inline constexpr const char* kFlitPayload = R"({"FlitInputIntField":10, "payload": "flit-qualification-payload"})";
inline constexpr const char* kFlitReceivedMark = "received event";

// suite/resources beside the program.
base::Result<std::string> SuiteResourcesDir();

// What VerifyPublishLog found: `read` when the log could be read; with no error the expected
// line is there, with an error it is not there yet. Without `read` the error is the read's.
struct PublishLogCheck {
  bool read = false;
  base::Status status;
};

class FlitDeploymentI {
 public:
  virtual ~FlitDeploymentI() = default;
  virtual base::Status CreateAndPublishFlitFunction() = 0;
  virtual base::Status CreateComponentDeployment(const cloud::FLV2DeploymentComponent& component) = 0;
  virtual base::Result<std::pair<std::string, cloud::FLV2DeploymentComponent>> CreateFlitComponent() = 0;
  virtual base::Status DeleteFlitComponent() = 0;
  virtual base::Status PublishToTopic() = 0;
  virtual PollCallback PublishToTopicAndVerifyCallback() = 0;
  virtual base::Status PullFlitTestLogs() = 0;
  virtual PollCallback VerifyComponentCreationStatusCallback() = 0;
  virtual PollCallback VerifyFlitDeploymentStatusCallback() = 0;
  virtual PublishLogCheck VerifyPublishLog() = 0;
};

class FlitDeployment : public FlitDeploymentI {
 public:
  // `provisioning` lends its Fernleaf v2 and IoT helpers and the live record of the test's
  // resources; `artifactsDir` holds the qualification jar.
  FlitDeployment(std::shared_ptr<product::ProvisioningHelperI> provisioning,
                 std::shared_ptr<product::ProductActionsI> actions, cloud::FlitUtilsClient flit,
                 std::string artifactsDir, std::shared_ptr<util::FileSystemUtilsI> fs = nullptr);

  base::Status CreateAndPublishFlitFunction() override;
  base::Status CreateComponentDeployment(const cloud::FLV2DeploymentComponent& component) override;
  base::Result<std::pair<std::string, cloud::FLV2DeploymentComponent>> CreateFlitComponent() override;
  base::Status DeleteFlitComponent() override;
  base::Status PublishToTopic() override;
  PollCallback PublishToTopicAndVerifyCallback() override;
  base::Status PullFlitTestLogs() override;
  PollCallback VerifyComponentCreationStatusCallback() override;
  PollCallback VerifyFlitDeploymentStatusCallback() override;
  PublishLogCheck VerifyPublishLog() override;

  // Named on first use from the provisioned suffix (a fresh one when it is empty).
  const std::string& FunctionName();
  const std::string& TopicName();
  const std::string& DeploymentId() const { return deploymentId_; }

 private:
  void NameResources();

  std::shared_ptr<product::ProvisioningHelperI> provisioning_;
  std::shared_ptr<product::ProductActionsI> actions_;
  cloud::FlitUtilsClient flit_;
  std::string artifactsDir_;
  std::shared_ptr<util::FileSystemUtilsI> fs_;
  std::string functionName_, topicName_;
  std::string componentZid_, componentName_, deploymentId_;
};

// The test's deployment on the build's settings: its own Flit helper from the environment, the
// jar in the suite's resources.
base::Result<std::shared_ptr<FlitDeployment>> NewFlitDeployment(
    std::shared_ptr<product::ProvisioningHelperI> provisioning, std::shared_ptr<product::ProductActionsI> actions);

}  // namespace fernqual::deployment
