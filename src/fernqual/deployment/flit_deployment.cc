/*
 * Drives the Flit function test's cloud steps in a fixed order: read the qualification jar, create
 * and publish a function, make a component from it on a per-test topic, and deploy that with the
 * CLI components to the provisioned thing. It then publishes a message and polls the device's
 * component log for a mark. Every cloud resource is written into the provisioning helper's
 * resource record or journal before, or as soon as, its name is known. CreateFlitComponent needs
 * the published function and sets the component zid and name; CreateComponentDeployment sets the
 * deployment id. The status callbacks, deletion and log pulls all read those fields, so they must
 * come after.
 */
#include "fernqual/deployment/flit_deployment.h"

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "fernqual/cloud/resource_name.h"

namespace fernqual::deployment {

namespace {

using base::Sprintf;
// A fresh handle on the console logger for each method that logs.
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

}  // namespace

// Fails with the executable-directory lookup's error; otherwise, e.g., /x/bin becomes
// /x/bin/suite/resources.
base::Result<std::string> SuiteResourcesDir() {
  auto dir = base::path::ExecutableDir();
  if (!dir) return base::Err(dir.error());
  return base::path::Join(*dir, "suite", "resources");
}

FlitDeployment::FlitDeployment(std::shared_ptr<product::ProvisioningHelperI> provisioning,
                               std::shared_ptr<product::ProductActionsI> actions, cloud::FlitUtilsClient flit,
                               std::string artifactsDir, std::shared_ptr<util::FileSystemUtilsI> fs)
    : provisioning_(std::move(provisioning)),
      actions_(std::move(actions)),
      flit_(std::move(flit)),
      artifactsDir_(std::move(artifactsDir)),
      fs_(fs ? std::move(fs) : std::make_shared<util::FileSystemUtils>()) {}

// Runs once: both names are set together, so an empty functionName_ means neither is set. With
// suffix "vetra-7" the names are "vetra-flv2-flit-function-vetra-7" and
// "vetra-flit-topic-vetra-7"; the topic prefix already ends in a dash.
void FlitDeployment::NameResources() {
  if (!functionName_.empty()) return;
  std::string suffix = provisioning_->GetProvisionedResources().ResourceSuffix;
  // A freshly drawn suffix is cached through the two names, so later calls reuse the same one.
  if (suffix.empty()) suffix = cloud::NewResourceName();
  functionName_ = std::string(kFlitFunctionPrefix) + "-" + suffix;
  topicName_ = kFlitTopicPrefix + suffix;
}

const std::string& FlitDeployment::FunctionName() {
  NameResources();
  return functionName_;
}

const std::string& FlitDeployment::TopicName() {
  NameResources();
  return topicName_;
}

base::Status FlitDeployment::CreateAndPublishFlitFunction() {
  auto log = Log();
  const std::string& name = FunctionName();
  // A jar that cannot be read ends the step before anything is recorded or created.
  auto zip = fs_->ConvertJarToBytes(base::path::Join(artifactsDir_, kQualificationJar));
  if (!zip) return base::Err(zip.error());
  // Recorded before it exists, so that the clean-up deletes a function whose publication failed.
  provisioning_->UpdateProvisionedResources(
      [&](product::ProvisionedResources& r) { r.FlitFunction = cloud::Flit{.FunctionName = name}; });
  // A failed journal write stops the step before the function is created.
  if (auto s = JournalRecord(provisioning_->GetJournal(), kJournalFlitFunction, name); !s) return s;
  const std::string& role = provisioning_->GetProvisionedResources().FlitRoleZid;
  log->Debug(Sprintf("Creating Flit function with function name %s", name));
  // The role comes from the provisioned FlitRoleZid; the returned zid is only logged.
  auto zid = flit_.CreateFlitFunction(*zip, name, role, kFlitHandler, kFlitRuntime);
  if (!zid) {
    log->Debug(Sprintf("Creating Flit function failed with err %v", zid.error()));
    return base::Err(zid.error());
  }
  log->Debug(Sprintf("Created Flit function with Zid: %s", *zid));
  log->Debug("Publishing Flit function");
  auto published = flit_.PublishFlitVersion(name);
  if (!published) {
    log->Debug(Sprintf("Publishing Flit function failed with err %v", published.error()));
    return base::Err(published.error());
  }
  log->Debug("Published Flit function");
  // The published record replaces the name-only placeholder; its zid and version are what
  // CreateFlitComponent needs.
  provisioning_->UpdateProvisionedResources([&](product::ProvisionedResources& r) { r.FlitFunction = *published; });
  return base::Ok();
}

base::Result<std::pair<std::string, cloud::FLV2DeploymentComponent>> FlitDeployment::CreateFlitComponent() {
  auto log = Log();
  const auto& function = provisioning_->GetProvisionedResources().FlitFunction;
  // Refuses to run before a successful CreateAndPublishFlitFunction.
  if (!function || function->FunctionZid.empty()) return base::Err("the Flit function has not been published");
  auto created = provisioning_->GetFLv2Client().CreateComponentFromFlit(function->FunctionZid, function->Version,
                                                                        TopicName());
  if (!created) {
    log->Debug(Sprintf("Component creation from flit function failed with err %v", created.error()));
    return base::Err(created.error());
  }
  log->Debug(Sprintf("Created component from flit function with zid: %s", created->first));
  // The zid drives the creation-status callback and the deletion. The name is empty when the reply
  // has none, and it feeds the journal and PullFlitTestLogs.
  componentZid_ = created->first;
  componentName_ = created->second.ComponentName.value_or("");
  // Named by the reply: in the journal as soon as this process knows it.
  if (auto s = JournalRecord(provisioning_->GetJournal(), kJournalComponent, componentName_); !s)
    return base::Err(s.error());
  return *created;
}

base::Status FlitDeployment::CreateComponentDeployment(const cloud::FLV2DeploymentComponent& component) {
  const product::ProvisionedResources& resources = provisioning_->GetProvisionedResources();
  // The thing's zid is journaled under deployments before the deployment exists.
  if (auto s = JournalRecord(provisioning_->GetJournal(), kJournalDeployments, resources.IotThing.ThingZid); !s)
    return s;
  // Deploys the provisioned CLI components together with this component's version and name;
  // missing fields are sent as empty text.
  auto id = provisioning_->GetFLv2Client().CreateDeployment(resources.CliDeploymentComponents,
                                                            component.ComponentVersion.value_or(""),
                                                            component.ComponentName.value_or(""),
                                                            resources.IotThing.ThingZid);
  if (!id) {
    Log()->Debug(Sprintf("Create component deployment failed with err %v", id.error()));
    return base::Err(id.error());
  }
  // Kept for the status callback and for the cancel in DeleteFlitComponent.
  deploymentId_ = *id;
  return base::Ok();
}

PollCallback FlitDeployment::VerifyComponentCreationStatusCallback() {
  // Uses componentZid_ as it is now, so call this after CreateFlitComponent.
  return provisioning_->GetFLv2Client().VerifyComponentCreationStatusCallback(componentZid_);
}

PollCallback FlitDeployment::VerifyFlitDeploymentStatusCallback() {
  return provisioning_->GetFLv2Client().VerifyDeploymentStatusCallback(deploymentId_);
}

base::Status FlitDeployment::PublishToTopic() {
  auto dataPlane = provisioning_->GetIotClient().GetIotDataPlaneClient();
  // The data-plane client's own error is wrapped with the client name.
  if (!dataPlane) return base::Err(Sprintf("Could not create iotdataplane Client: %v", dataPlane.error()));
  return dataPlane->PublishToTopic(TopicName(), kFlitPayload);
}

PublishLogCheck FlitDeployment::VerifyPublishLog() {
  auto log = Log();
  // The device log is named after the function: <function name>.log.
  auto content = actions_->ReadComponentLog(FunctionName() + ".log");
  if (!content) {
    log->Debug(Sprintf("Read log failed with err %v", content.error()));
    return {false, base::Err(content.error())};
  }
  // `read` is true whether the mark is found or not; only the error says which.
  if (base::Contains(*content, kFlitReceivedMark)) return {true, base::Ok()};
  log->Debug(Sprintf("Failed to verify flit invocation. expected %v not found in flit qualification component log %v",
                     kFlitReceivedMark, *content));
  return {true, base::Err("flit qualification component log does not have expected content")};
}

PollCallback FlitDeployment::PublishToTopicAndVerifyCallback() {
  // Captures `this`, so the deployment must outlive every call of the returned callback.
  return [this]() -> base::Result<std::optional<bool>> {
    auto log = Log();
    PublishLogCheck check = VerifyPublishLog();
    // Mark found gives true, a readable log without it gives nullopt (poll again), and a read
    // failure ends the polling with its error.
    if (check.read && check.status) {
      log->Info("Validate Flit publish succeed");
      return std::optional<bool>(true);
    }
    if (check.read) {
      log->Info("Waiting for verify publish status");
      return std::optional<bool>();
    }
    log->Info(Sprintf("Failed to validate publish status %v", check.status.error()));
    return base::Err(check.status.error());
  };
}

base::Status FlitDeployment::DeleteFlitComponent() {
  auto log = Log();
  // Without a component zid, nothing is cancelled or deleted.
  if (componentZid_.empty()) return base::Err("failed to get componentZid");
  cloud::FLv2UtilsClient& flv2 = provisioning_->GetFLv2Client();
  // A failed cancel is only logged and the deletion still goes ahead, even when no deployment was
  // created.
  if (auto s = flv2.CancelDeployment(deploymentId_); !s)
    log->Info(Sprintf("Cancel flit deployment failed with err %v", s.error()));
  // A failed deletion leaves the component's journal entry in place.
  if (auto s = flv2.DeleteComponentByZid(componentZid_); !s) {
    log->Debug(Sprintf("Delete component failed with err %v", s.error()));
    return s;
  }
  // The journal entry is removed only after the component is gone.
  JournalForget(provisioning_->GetJournal(), kJournalComponent, componentName_);
  return base::Ok();
}

base::Status FlitDeployment::PullFlitTestLogs() {
  auto log = Log();
  // Each pull's failure is only warned about, so this step always returns Ok.
  if (auto s = actions_->PullLogs(); !s) log->Warn(Sprintf("Copying kernel logs from DUT failed: %v", s.error()));
  if (auto r = actions_->PullComponentLogs(componentName_); !r)
    log->Warn(Sprintf("Copying flit component log from DUT failed: %v", r.error()));
  return base::Ok();
}

base::Result<std::shared_ptr<FlitDeployment>> NewFlitDeployment(
    std::shared_ptr<product::ProvisioningHelperI> provisioning, std::shared_ptr<product::ProductActionsI> actions) {
  // Only a null helper is refused here; `actions` goes through unchecked.
  if (!provisioning) return base::Err("provisionedResources is empty");
  auto flit = cloud::NewFlitUtilsClient();
  if (!flit) return base::Err(flit.error());
  auto resources = SuiteResourcesDir();
  if (!resources) return base::Err(resources.error());
  // The jar is looked for in <suite resources>/vetra_qualification/artifacts, and the file helper
  // falls back to its default.
  return std::make_shared<FlitDeployment>(std::move(provisioning), std::move(actions), std::move(*flit),
                                          base::path::Join(*resources, "vetra_qualification", "artifacts"));
}

}  // namespace fernqual::deployment
