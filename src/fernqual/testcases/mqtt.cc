/*
 * Runs the mqtt qualification test. Set-up recreates the device's system user, then installs,
 * provisions and starts the runtime. The run uploads the component jar, prepares its recipe,
 * creates and deploys the component in the cloud, and publishes a message. It then looks for that
 * message's handling in the component log copied back from the device. MqttTestDeps supplies the
 * product actions, provisioning helper and MQTT deployment, whose calls are made in a fixed order:
 * upload, recipe, create, deploy, publish. Clean-up runs every step and logs failures instead of
 * returning them.
 */
#include "fernqual/testcases/mqtt.h"

#include "base/format.h"
#include "base/log.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/device/system_user.h"

namespace fernqual::testcases {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

class MqttTest : public Test {
 public:
  MqttTest(TestCaseExecutionContext& ctx, MqttTestDeps deps) : ctx_(ctx), d_(std::move(deps)) {}

  base::Status Setup() override {
    auto log = Log();
    log->Info("Executing MQTT test setup");
    // Unlike the local component test, a failed delete of the existing system user ends set-up
    // here.
    if (auto s = ctx_.CliHandle->DeleteSystemUserNameAndGroup(true); !s)
      return base::Err(Sprintf("Encountered error deleting system user and group: %v", s.error()));
    if (auto s = device::RecordSystemUser(ctx_.Journal); !s) return s;
    if (auto s = ctx_.CliHandle->CreateSystemUserAndGroup(); !s)
      return base::Err(Sprintf("Encountered error creating system user and group: %v", s.error()));
    log->Info("Installing Fernleaf Nucleus");
    if (auto s = d_.actions->Install(false); !s) return base::Err(Sprintf("Encountered error installing Nucleus: %v", s.error()));
    log->Info("Installed Fernleaf Nucleus");
    log->Info("Provisioning Nimbus resources");
    // Provisions with false where the local component test passes true, and no Cli version check
    // or wait follows the start.
    if (auto s = d_.provisioning->ProvisionTestResources(false); !s)
      return base::Err(Sprintf("Encountered error provisioning resources: %v", s.error()));
    log->Info("Provisioned Nimbus resources");
    log->Info("Configuring DUT with Provisioned resources");
    if (auto s = d_.provisioning->ConfigureProvisioningInDUT(); !s)
      return base::Err(Sprintf("Encountered error configuring resources in DUT: %s", s.error()));
    if (auto s = d_.actions->Nucleus()->Start(); !s)
      return base::Err(Sprintf("Encountered error starting Nucleus: %v", s.error()));
    log->Info("Started Nucleus after provisioning");
    return base::Ok();
  }

  base::Status Run() override {
    auto log = Log();
    // Polls a verification callback with the shared initial wait, poll interval and VerifyTimeout.
    // It returns only the outcome's result and drops its other fields.
    auto verify = [&](const PollCallback& callback) {
      return d_.sleeper
          .PollWithTimeout(Timeout(TimeoutKind::VerifyInitialWait), Timeout(TimeoutKind::VerifyPollInterval),
                           Timeout(TimeoutKind::VerifyTimeout), callback)
          .result;
    };
    log->Info("Starting MQTT test");
    log->Info("Uploading Jar file to Coffer");
    if (auto s = d_.mqtt->UploadJarToCoffer(); !s)
      return base::Err(Sprintf("failed uploading qualification component artifact jar file %v", s.error()));
    log->Info("Uploaded Jar file to Coffer");
    log->Info("Preparing component recipe");
    // Pauses for DefaultTimeout between uploading the jar and preparing the recipe.
    d_.sleeper.Sleep(Timeout(TimeoutKind::DefaultTimeout));
    if (auto s = d_.mqtt->PrepareComponentRecipe(); !s)
      return base::Err(Sprintf("failed preparing recipe for qualification component %v", s.error()));
    log->Info("Prepared component recipe");
    log->Info("Creating MQTT qualification component");
    if (auto s = d_.mqtt->CreateComponent(); !s)
      return base::Err(Sprintf("Failed to create MQTT Qualification Component %v", s.error()));
    log->Info("Verifying MQTT qualification component creation");
    // Creation must be confirmed in the cloud before the component is deployed.
    if (auto r = verify(d_.mqtt->VerifyComponentCreationStatusCallback()); !r)
      return base::Err(Sprintf("failed to verify MQTT qualification component creation %v", r.error()));
    log->Info("Verified MQTT qualification component creation");
    log->Info("Deploying MQTT qualification component");
    if (auto s = d_.mqtt->DeployComponent(); !s)
      return base::Err(Sprintf("Failed to deploy MQTT qualification component %v", s.error()));
    log->Info("Deployed MQTT qualification component");
    log->Info("Verifying MQTT qualification component deployment");
    if (auto r = verify(d_.mqtt->VerifyDeploymentStatusCallback()); !r)
      return base::Err(Sprintf("failed to verify MQTT qualification component deployment %v", r.error()));
    log->Info("Verified MQTT qualification component deployment");
    log->Info("Waiting before publishing to mqtt topic");
    // Both sleeps are fixed pauses, not polls: the log is read once, after MessageTimeout has
    // passed, so an echo written later is not seen.
    d_.sleeper.Sleep(Timeout(TimeoutKind::PrePublishPause));
    log->Info("Publishing to mqtt topic");
    if (auto s = d_.mqtt->PublishToTopic(); !s) return base::Err(Sprintf("failed to publish to mqtt topic %v", s.error()));
    log->Info("Published to mqtt topic");
    d_.sleeper.Sleep(Timeout(TimeoutKind::MessageTimeout));
    // Copies the component's log from the device to the host; the value it returns is what
    // VerifyMessageHandling reads.
    auto hostLog = d_.actions->PullComponentLogs(d_.mqtt->GetComponentName());
    if (!hostLog) {
      log->Warn("Copying Components logs from DUT failed");
      return base::Err(Sprintf("failed to copy component logs from DUT %v", hostLog.error()));
    }
    log->Info("Validating MQTT Publish/Subscribe");
    // Two outcomes are kept apart. status fails when the log cannot be checked, while found is
    // false when the log was read but holds no echo of this run's message. The tests show that an
    // echo of an earlier message does not count.
    auto [status, found] = d_.mqtt->VerifyMessageHandling(*hostLog);
    if (!status) {
      log->Info(Sprintf("Failed to validate MQTT Publish/Subscribe with error: %v", status.error()));
      return base::Err(Sprintf("failed to validate MQTT Publish/Subscribe with error: %v", status.error()));
    }
    if (!found) {
      log->Info("Failed to validate MQTT Publish/Subscribe, expected outcome not found");
      return base::Err("failed to validate MQTT Publish/Subscribe, expected outcome not found");
    }
    log->Info("Validated MQTT Publish/Subscribe successfully");
    return base::Ok();
  }

  base::Status Cleanup() override {
    auto log = Log();
    log->Info("Cleaning up MQTT test");
    bool failed = false;
    // Logs and flags a failed step and carries on; format takes one %v.
    auto step = [&](base::Status s, const char* format) {
      if (s) return;
      log->Warn(Sprintf(format, s.error()));
      failed = true;
    };
    // The cloud component is deleted first, then the runtime is stopped. Component logs are copied
    // again after the stop, so they are kept even when the run failed before pulling them.
    step(d_.mqtt->DeleteComponent(), "Deleting MQTT qualification component failed: %v");
    step(d_.actions->Nucleus()->Stop(), "Stopping nucleus failed: %v");
    step(d_.actions->PullLogs(), "Copying kernel logs from DUT failed: %v");
    auto pulled = d_.actions->PullComponentLogs(d_.mqtt->GetComponentName());
    // PullComponentLogs returns a result rather than a status, so it is turned into one for step;
    // the copied path is not used.
    step(pulled ? base::Ok() : base::Err(pulled.error()), "Copying MQTT qualification component logs from DUT failed: %v");
    d_.sleeper.Sleep(Timeout(TimeoutKind::UninstallPauseTimeout));
    step(d_.actions->UnInstall(), "Uninstalling Nucleus failed: %v");
    // Here a failed user delete counts as a clean-up failure, and the journal forgets the user
    // either way.
    step(ctx_.CliHandle->DeleteSystemUserNameAndGroup(true), "Deleting system user and group from DUT failed: %v");
    device::ForgetDeletedSystemUser(*ctx_.CliHandle, ctx_.Journal);
    step(d_.provisioning->CleanupProvisionedTestResources(), "Cleaning up provisioned resources failed: %v");
    if (failed) log->Warn("Cleanup failed with at least one error");
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
  MqttTestDeps d_;
};

}  // namespace

std::unique_ptr<Test> NewMqttTest(TestCaseExecutionContext& ctx, MqttTestDeps deps) {
  return std::make_unique<MqttTest>(ctx, std::move(deps));
}

// Builds the actions, provisioning helper and MQTT deployment from the context. The MQTT
// deployment shares the provisioning helper and the context's registry, and a failure creating
// either one is returned as the error.
base::Result<std::unique_ptr<Test>> NewMqttTest(TestCaseExecutionContext& ctx) {
  MqttTestDeps d;
  d.actions = product::NewProductActions(ctx.TestCaseName, ctx.LogFilePath, ctx.UserData, ctx.CliHandle, ctx.Journal);
  auto provisioning = product::NewProvisioningHelper(ctx.UserData, ctx.CliHandle, ctx.Journal);
  if (!provisioning) return base::Err(provisioning.error());
  d.provisioning = *provisioning;
  auto mqtt = deployment::NewMQTTDeployment(d.provisioning, ctx.Registry);
  if (!mqtt) return base::Err(mqtt.error());
  d.mqtt = *mqtt;
  return NewMqttTest(ctx, std::move(d));
}

}  // namespace fernqual::testcases
