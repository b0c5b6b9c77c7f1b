/*
 * Qualifies flit deployment end to end on the device. Setup recreates the system user, installs
 * the runtime, provisions cloud resources plus a Warden role for flit, configures the device and
 * starts the runtime. Run publishes a flit function, then creates a component for it, polls until
 * it is ready, deploys it and polls again. Finally it publishes to a topic and polls for the
 * message. Cleanup attempts every undo step whatever fails, and the context-only factory builds
 * the default deps.
 */
#include "fernqual/testcases/flit_deployment_test.h"

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/device/system_user.h"

namespace fernqual::testcases {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

class FlitDeploymentTest : public Test {
 public:
  FlitDeploymentTest(TestCaseExecutionContext& ctx, FlitTestDeps deps) : ctx_(ctx), d_(std::move(deps)) {}

  // Steps run in order and the first failure returns, so later steps never run.
  base::Status Setup() override {
    auto log = Log();
    // Each failure is logged with its own text and returned with the step's message.
    auto fail = [&](const base::Error& e, const char* logFormat, const char* format) {
      if (logFormat) log->Error(Sprintf(logFormat, e));
      return base::Err(Sprintf(format, e));
    };
    log->Info("Executing flit deployment test setup");
    (void)ctx_.CliHandle->DeleteSystemUserNameAndGroup(true);
    // The user is journalled before it is created, so a run killed in between still leaves it
    // named for a sweep.
    if (auto s = device::RecordSystemUser(ctx_.Journal); !s) return s;
    if (auto s = ctx_.CliHandle->CreateSystemUserAndGroup(); !s)
      return fail(s.error(), "create system user and group error  %v",
                  "encountered error creating system user and group: %v");
    log->Info("Installing Fernleaf Nucleus");
    if (auto s = d_.actions->Install(false); !s)
      return fail(s.error(), nullptr, "encountered error installing Fernleaf nuclues: %v");
    log->Info("Installed Fernleaf Nucleus");
    log->Info("Provisioning Nimbus resources");
    if (auto s = d_.provisioning->ProvisionTestResources(false); !s)
      return fail(s.error(), "provisioning test resources error  %v", "encountered error provisioning Nimbus resources: %v");
    log->Info("Provisioned Nimbus resources");
    log->Info("Provisioning Warden role for flit service");
    if (auto s = d_.provisioning->ProvisionFlitRole(); !s)
      return fail(s.error(), "provisioning flit role error  %v", "encountered error provisioning Warden role: %v");
    log->Info("Provisioned Warden role for flit service");
    log->Info("Configuring DUT with Provisioned resources");
    if (auto s = d_.provisioning->ConfigureProvisioningInDUT(); !s)
      return fail(s.error(), "configuring DUT with Provisioned resources error  %v",
                  "encountered error configuring DUT with Provisioned resources: %v");
    log->Info("Configured DUT with Provisioned resources");
    log->Info("Starting Nucleus after provisioning");
    if (auto s = d_.actions->Nucleus()->Start(); !s)
      return fail(s.error(), "nucleus start after provisioning error %v",
                  "encountered error starting Nucleus after provisioning: %v");
    return base::Ok();
  }

  base::Status Run() override {
    auto log = Log();
    // Both verifications share the verify timeouts and keep only the poll's result.
    auto verify = [&](const PollCallback& callback) {
      return d_.sleeper
          .PollWithTimeout(Timeout(TimeoutKind::VerifyInitialWait), Timeout(TimeoutKind::VerifyPollInterval),
                           Timeout(TimeoutKind::VerifyTimeout), callback)
          .result;
    };
    log->Info("Executing flit deployment test");
    log->Info("Creating flit function");
    if (auto s = d_.flit->CreateAndPublishFlitFunction(); !s)
      return base::Err(Sprintf("failed to create flit function: %v", s.error()));
    log->Info("Created flit function");
    log->Info("Creating flit qualification component");
    auto component = d_.flit->CreateFlitComponent();
    if (!component) return base::Err(Sprintf("failed to create flit component: %v", component.error()));
    log->Info("Created flit qualification component");
    log->Info("Verifying flit qualification component creation status");
    if (auto r = verify(d_.flit->VerifyComponentCreationStatusCallback()); !r)
      return base::Err(Sprintf("failed to verify flit qualification component creation status: %v", r.error()));
    log->Info("Verified flit qualification component creation status is ready for deployment");
    log->Info("Creating flit qualification component deployment");
    // The second part of the component result is what the deployment is created from.
    if (auto s = d_.flit->CreateComponentDeployment(component->second); !s)
      return base::Err(Sprintf("failed to create flit qualification component deployment: %v", s.error()));
    log->Info("Created flit qualification component deployment");
    log->Info("Verifying flit qualification component deployment");
    if (auto r = verify(d_.flit->VerifyFlitDeploymentStatusCallback()); !r)
      return base::Err(Sprintf("failed to verify flit qualification component deployment: %v", r.error()));
    log->Info("Verified flit qualification component deployment");
    log->Info("Publishing to flit topic");
    if (auto s = d_.flit->PublishToTopic(); !s) return base::Err(Sprintf("failed to publish to flit topic: %v", s.error()));
    log->Info("Published to flit topic");
    log->Info("Validating flit publish");
    // The message check polls with its own message timeouts, not the verify ones.
    auto published = d_.sleeper.PollWithTimeout(Timeout(TimeoutKind::MessageInitialWait),
                                                Timeout(TimeoutKind::MessagePollInterval),
                                                Timeout(TimeoutKind::MessageTimeout),
                                                d_.flit->PublishToTopicAndVerifyCallback());
    if (!published.result) return base::Err(Sprintf("failed to validate flit publish: %v", published.result.error()));
    log->Info("Validated flit publish successfully");
    log->Info("Flit feature verification succeeded");
    return base::Ok();
  }

  // Each failing step is logged as a warning and the next one still runs, so Cleanup always
  // returns Ok.
  base::Status Cleanup() override {
    auto log = Log();
    log->Info("Executing flit deployment test cleanup");
    auto step = [&](base::Status s, const char* format) {
      if (!s) log->Warn(Sprintf(format, s.error()));
    };
    step(d_.local->StopLocalDeployment(), "Stopping deployment failed with error:  %v");
    step(d_.flit->DeleteFlitComponent(), "Deleting flit qualification component failed:  %v");
    step(d_.local->CleanDeploymentLogs(), "Cleaning deployment logs failed:  %v");
    step(d_.actions->Nucleus()->Stop(), "Stopping nucleus failed: %v");
    step(d_.flit->PullFlitTestLogs(), "Copying logs from DUT failed: %v");
    // A pause on the injected sleeper comes between stopping the runtime and pulling logs, and
    // uninstalling.
    d_.sleeper.Sleep(Timeout(TimeoutKind::UninstallPauseTimeout));
    step(d_.actions->UnInstall(), "Uninstalling nucleus failed: %v");
    step(ctx_.CliHandle->DeleteSystemUserNameAndGroup(true), "Deleting system user and group from DUT failed: %v");
    // The journal's system-user record is dealt with right after the delete attempt.
    device::ForgetDeletedSystemUser(*ctx_.CliHandle, ctx_.Journal);
    // Cloud resources are cleaned last, after the device.
    step(d_.provisioning->CleanupProvisionedTestResources(), "Cleaning up Provisioned Test resources failed: %v");
    return base::Ok();
  }

 private:
  // This is only a reference, so the context must outlive the test.
  TestCaseExecutionContext& ctx_;
  FlitTestDeps d_;
};

}  // namespace

std::unique_ptr<Test> NewFlitDeploymentTest(TestCaseExecutionContext& ctx, FlitTestDeps deps) {
  return std::make_unique<FlitDeploymentTest>(ctx, std::move(deps));
}

// Fails if the provisioning helper or the flit deployment cannot be made. The component gets a
// fresh resource name, and the local deployment is built without an injected sleeper.
base::Result<std::unique_ptr<Test>> NewFlitDeploymentTest(TestCaseExecutionContext& ctx) {
  FlitTestDeps d;
  d.actions = product::NewProductActions(ctx.TestCaseName, ctx.LogFilePath, ctx.UserData, ctx.CliHandle, ctx.Journal);
  auto provisioning = product::NewProvisioningHelper(ctx.UserData, ctx.CliHandle, ctx.Journal);
  if (!provisioning) return base::Err(provisioning.error());
  d.provisioning = *provisioning;
  auto component = std::make_shared<deployment::Component>(ctx.UserData, ctx.CliHandle, cloud::NewResourceName());
  d.local = std::make_shared<deployment::LocalDeployment>(component, ctx.UserData, ctx.CliHandle);
  auto flit = deployment::NewFlitDeployment(d.provisioning, d.actions);
  if (!flit) return base::Err(flit.error());
  d.flit = *flit;
  return NewFlitDeploymentTest(ctx, std::move(d));
}

}  // namespace fernqual::testcases
