// The messaging test's cloud side: the qualification jar uploaded to a test bucket, the
// messaging component made from the suite's recipe template, its deployment to the
// provisioned thing, a time-stamped message published to its topic, and the look for the
// component's echo of that message in its log.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "fernqual/cloud/coffer_utils.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/common/poll.h"
#include "fernqual/product/provisioning.h"

namespace fernqual::deployment {

inline constexpr const char* kMqttComponentPrefix = "com.cumulo.iot.VetraMqttOrchestrator";
inline constexpr const char* kMqttTopicPrefix = "vetra-mqtt-orchestrator-topic";
inline constexpr const char* kMqttMessagePrefix = "VETRA MQTT pubsub Qualification message at ";
inline constexpr const char* kMqttEchoPrefix = "Republish received: Republish: ";

// The template's placeholders, replaced as plain text wherever they occur.
inline constexpr const char* kComponentNamePlaceholder = "{{MQTT_QUALIFICATION_COMPONENT_NAME}}";
inline constexpr const char* kTopicPlaceholder = "{{MQTT_QUALIFICATION_TOPIC}}";
inline constexpr const char* kJarNamePlaceholder = "{{MQTT_COMPONENT_JAR_NAME}}";
inline constexpr const char* kBucketPlaceholder = "{{ARTIFACT_COFFER_BUCKET}}";

class MQTTDeploymentI {
 public:
  virtual ~MQTTDeploymentI() = default;
  virtual base::Status CreateComponent() = 0;
  virtual base::Status DeleteComponent() = 0;
  virtual base::Status DeployComponent() = 0;
  virtual std::string GetComponentName() = 0;
  virtual base::Status PrepareComponentRecipe() = 0;
  virtual base::Status PublishToTopic() = 0;
  virtual base::Status UploadJarToCoffer() = 0;
  virtual PollCallback VerifyComponentCreationStatusCallback() = 0;
  virtual PollCallback VerifyDeploymentStatusCallback() = 0;
  // Whether the host copy of the component's log holds the echo of this test's message.
  virtual std::pair<base::Status, bool> VerifyMessageHandling(const std::string& hostLogPath) = 0;
};

struct MQTTDeploymentDeps {
  std::shared_ptr<product::ProvisioningHelperI> provisioning;  // its IoT helper and live record
  std::shared_ptr<cloud::CofferUtilsClient> coffer;  // bound to the process registry
  cloud::FLv2UtilsClient flv2;
  std::string resourcesDir;  // suite/resources
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class MQTTDeployment : public MQTTDeploymentI {
 public:
  explicit MQTTDeployment(MQTTDeploymentDeps deps) : d_(std::move(deps)) {}

  base::Status CreateComponent() override;
  base::Status DeleteComponent() override;
  base::Status DeployComponent() override;
  std::string GetComponentName() override { return name_; }
  base::Status PrepareComponentRecipe() override;
  base::Status PublishToTopic() override;
  base::Status UploadJarToCoffer() override;
  PollCallback VerifyComponentCreationStatusCallback() override;
  PollCallback VerifyDeploymentStatusCallback() override;
  std::pair<base::Status, bool> VerifyMessageHandling(const std::string& hostLogPath) override;

  const std::string& Recipe() const { return recipe_; }
  const std::string& Topic() const { return topic_; }
  const std::string& Message() const { return message_; }

 private:
  MQTTDeploymentDeps d_;
  std::string recipe_;
  std::string name_, version_, zid_, deploymentId_, topic_, message_;
};

// "VETRA MQTT pubsub Qualification message at " and the time in UTC, RFC 3339 with seconds.
std::string MqttTestMessage(std::chrono::system_clock::time_point t);

// On the build's settings: a cloud session of its own, a Coffer helper bound to `registry`,
// the recipe template and jar in the suite's resources.
base::Result<std::shared_ptr<MQTTDeployment>> NewMQTTDeployment(
    std::shared_ptr<product::ProvisioningHelperI> provisioning, std::shared_ptr<registry::Registry> registry);

}  // namespace fernqual::deployment
