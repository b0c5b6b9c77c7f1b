/*
 * Carries the messaging qualification test through its cloud steps, each storing results in the
 * object for the next step. The jar goes to a test bucket, and the recipe template is filled with
 * a component name and topic built from one suffix, plus the bucket name. The component is created
 * from that recipe and deployed to the provisioned thing, then a time-stamped message is published
 * to the topic. VerifyMessageHandling looks for the echo of that exact message in a host copy of
 * the component's log. The component name enters the provisioning journal once the creation reply
 * names it and leaves it only after a successful delete.
 */
#include "fernqual/deployment/mqtt_deployment.h"

#include <ctime>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/cloud/session.h"
#include "fernqual/deployment/cloud_deployment.h"
#include "fernqual/deployment/flit_deployment.h"

namespace fernqual::deployment {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

// Replaces occurrences from left to right and resumes searching after the inserted text, so a
// replacement that contains `from` is not rewritten: ReplaceAll("aXbX", "X", "YY") gives "aYYbYY".
// `from` must not be empty, since an empty pattern matches at every position reached and the loop
// never ends.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string MqttTestMessage(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  // gmtime_r fills the caller's struct instead of shared static storage.
  gmtime_r(&secs, &utc);
  char buf[32];
  // The stamp has 20 characters, so the 32-byte buffer holds it with its terminator.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(kMqttMessagePrefix) + buf;
}

base::Status MQTTDeployment::UploadJarToCoffer() {
  // The bucket is created first; if that fails, no upload is attempted.
  if (auto s = d_.coffer->CreateBucket(kTestBucketPrefix); !s) return s;
  // The jar is read from resourcesDir/vetra_qualification/artifacts and stored under its own file
  // name.
  return d_.coffer->UploadFileToCoffer(
      base::path::Join(d_.resourcesDir, "vetra_qualification", "artifacts", kQualificationJar), kQualificationJar);
}

base::Status MQTTDeployment::PrepareComponentRecipe() {
  auto log = Log();
  auto bucket = d_.coffer->BucketName();
  if (!bucket) return base::Err(bucket.error());
  auto text = base::file::ReadFile(
      base::path::Join(d_.resourcesDir, "vetra_qualification", "recipes", "VetraMqttOrchestrator.yaml"));
  if (!text) return base::Err(text.error());
  // A single suffix serves both the component name and the topic so they correspond. When
  // provisioning recorded none, a fresh resource name is drawn.
  std::string suffix = d_.provisioning->GetProvisionedResources().ResourceSuffix;
  if (suffix.empty()) suffix = cloud::NewResourceName();
  // Suffix "abc" gives "com.cumulo.iot.VetraMqttOrchestrator-abc" and topic
  // "vetra-mqtt-orchestrator-topic-abc".
  name_ = Sprintf("%v-%v", kMqttComponentPrefix, suffix);
  topic_ = Sprintf("%v-%v", kMqttTopicPrefix, suffix);
  std::string recipe = *text;
  // Replacements run in this order over the whole text, so a value that itself contains a later
  // placeholder would be rewritten too.
  for (const auto& [placeholder, value] : std::vector<std::pair<std::string, std::string>>{
           {kComponentNamePlaceholder, name_},
           {kTopicPlaceholder, topic_},
           {kJarNamePlaceholder, kQualificationJar},
           {kBucketPlaceholder, *bucket}}) {
    log->Debug(Sprintf("Replacing %v in recipe with %v", placeholder, value));
    recipe = ReplaceAll(std::move(recipe), placeholder, value);
  }
  log->Debug(Sprintf("Prepared recipe %v", recipe));
  // recipe_ is set only when every step succeeded; CreateComponent refuses to run while it is
  // empty.
  recipe_ = std::move(recipe);
  return base::Ok();
}

base::Status MQTTDeployment::CreateComponent() {
  if (recipe_.empty()) return base::Err("Recipe is empty");
  auto created = d_.flv2.CreateComponent(recipe_);
  if (!created) return base::Err(created.error());
  // The reply's name replaces the one built from the suffix. The version and zid are set only here
  // and are used later by deploy, delete and the creation-status callback.
  name_ = created->ComponentName;
  version_ = created->ComponentVersion;
  zid_ = created->ComponentZid;
  // Named by the reply: in the journal as soon as this process knows it.
  if (auto s = JournalRecord(d_.provisioning->GetJournal(), kJournalComponent, name_); !s) return s;
  return base::Ok();
}

base::Status MQTTDeployment::DeployComponent() {
  const product::ProvisionedResources& resources = d_.provisioning->GetProvisionedResources();
  // The thing is journalled before the deployment is requested, so a request that fails part-way
  // still leaves a record.
  if (auto s = JournalRecord(d_.provisioning->GetJournal(), kJournalDeployments, resources.IotThing.ThingZid); !s)
    return s;
  // The provisioned CLI deployment components are sent together with this component's name and
  // version.
  auto id = d_.flv2.CreateDeployment(resources.CliDeploymentComponents, version_, name_, resources.IotThing.ThingZid);
  if (!id) return base::Err(id.error());
  deploymentId_ = *id;
  return base::Ok();
}

PollCallback MQTTDeployment::VerifyComponentCreationStatusCallback() {
  // Meaningful only after CreateComponent has set zid_; before that the zid is empty.
  return d_.flv2.VerifyComponentCreationStatusCallback(zid_);
}

PollCallback MQTTDeployment::VerifyDeploymentStatusCallback() {
  // Meaningful only after DeployComponent has set deploymentId_.
  return d_.flv2.VerifyDeploymentStatusCallback(deploymentId_);
}

base::Status MQTTDeployment::PublishToTopic() {
  auto log = Log();
  auto dataPlane = d_.provisioning->GetIotClient().GetIotDataPlaneClient();
  if (!dataPlane) return base::Err(Sprintf("Could not create iotdataplane Client: %v", dataPlane.error()));
  // message_ is set before publishing, so it holds the new text even when the publish fails.
  message_ = MqttTestMessage(d_.now());
  if (auto s = dataPlane->PublishToTopic(topic_, message_); !s) {
    log->Error(Sprintf("Publish to topic %v failed with err %v", topic_, s.error()));
    return s;
  }
  log->Debug(Sprintf("Published to mqtt topic: %v, message: %v", topic_, message_));
  return base::Ok();
}

std::pair<base::Status, bool> MQTTDeployment::VerifyMessageHandling(const std::string& hostLogPath) {
  auto log = Log();
  log->Debug(Sprintf("Looking for the message %v in file %v", message_, hostLogPath));
  auto content = base::file::ReadFile(hostLogPath);
  // A read error is reported both in the status and as not found.
  if (!content) {
    log->Warn(Sprintf("Error reading the component ha local log file %v, error %v", hostLogPath, content.error()));
    return {base::Err(content.error()), false};
  }
  // No message published yet means nothing to find.
  if (message_.empty()) return {base::Ok(), false};
  // The expected line is the echo prefix followed by the exact message, e.g. "Republish received:
  // Republish: " + message_.
  return {base::Ok(), base::Contains(*content, kMqttEchoPrefix + message_)};
}

base::Status MQTTDeployment::DeleteComponent() {
  // A failed cancel is only logged; deleting the component is still attempted.
  if (auto s = d_.flv2.CancelDeployment(deploymentId_); !s)
    Log()->Info(Sprintf("Cancel mqtt deployment failed with err %v", s.error()));
  if (auto s = d_.flv2.DeleteComponentsByNameAndVersion(name_, version_); !s) return s;
  // The journal entry is removed only after the delete succeeded.
  JournalForget(d_.provisioning->GetJournal(), kJournalComponent, name_);
  return base::Ok();
}

base::Result<std::shared_ptr<MQTTDeployment>> NewMQTTDeployment(
    std::shared_ptr<product::ProvisioningHelperI> provisioning, std::shared_ptr<registry::Registry> registry) {
  if (!provisioning) return base::Err("provisionedResources is empty");
  if (!registry) return base::Err("the cloud resource registry is missing");
  auto session = cloud::NewNimbusSession();
  if (!session) return base::Err(session.error());
  auto flv2 = cloud::NewFLv2UtilsClient();
  if (!flv2) return base::Err(flv2.error());
  auto resources = SuiteResourcesDir();
  if (!resources) return base::Err(resources.error());
  cloud::NimbusClientManager clients(*session);
  // The Coffer helper uses a client from this deployment's own session and is bound to the given
  // registry.
  MQTTDeploymentDeps d{.provisioning = std::move(provisioning),
                       .coffer = std::make_shared<cloud::CofferUtilsClient>(clients.NewCofferClient(), std::move(registry)),
                       .flv2 = std::move(*flv2),
                       .resourcesDir = *resources};
  return std::make_shared<MQTTDeployment>(std::move(d));
}

}  // namespace fernqual::deployment
