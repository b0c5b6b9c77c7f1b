/*
 * Runs the local component deployment test. Set-up prepares a device user, installs, provisions
 * and starts the runtime, then waits until its Cli component reports running. The run builds,
 * verifies, upgrades and re-verifies a local deployment through LocalDeployment, and clean-up
 * undoes it all. The collaborators come in ComponentTestDeps, built by DefaultComponentTestDeps or
 * passed in; the test keeps only a reference to the execution context, which must outlive it.
 * Set-up and run stop at their first failure, while clean-up runs every step.
 */
#include "fernqual/testcases/component_tests.h"

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/device/system_user.h"

namespace fernqual::testcases {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

class LocalComponentTest : public Test {
 public:
  LocalComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps) : ctx_(ctx), d_(std::move(deps)) {}

  base::Status Setup() override {
    auto log = Log();
    log->Info("Executing local component deployment test setup");
    (void)ctx_.CliHandle->DeleteSystemUserNameAndGroup(true);
    // The user is recorded in the journal before it is created, and clean-up pairs this with
    // ForgetDeletedSystemUser after deleting it.
    if (auto s = device::RecordSystemUser(ctx_.Journal); !s) return s;
    if (auto s = ctx_.CliHandle->CreateSystemUserAndGroup(); !s) return s;
    log->Info("Installing Fernleaf Nucleus");
    if (auto s = d_.actions->Install(false); !s) return base::Err(Sprintf("Encountered error installing Nucleus: %v", s.error()));
    log->Info("Installed Fernleaf Nucleus");
    log->Info("Provisioning Nimbus resources");
    if (auto s = d_.provisioning->ProvisionTestResources(true); !s)
      return base::Err(Sprintf("Encountered error provisioning resources: %v", s.error()));
    log->Info("Provisioned Nimbus resources");
    // Runs before the device is configured and started, so an error it returns ends set-up before
    // the long wait below begins.
    if (auto s = CheckCliVersionBeforeWait(d_.provisioning->GetProvisionedResources(), ctx_.UserData.FernleafCliVersion); !s)
      return s;
    log->Info("Configuring DUT with Provisioned resources");
    if (auto s = d_.provisioning->ConfigureProvisioningInDUT(); !s)
      return base::Err(Sprintf("Encountered error configuring resources in DUT: %v", s.error()));
    log->Info("Starting Nucleus after provisioning");
    if (auto s = d_.actions->Nucleus()->Start(); !s)
      return base::Err(Sprintf("Encountered error starting Nucleus: %v", s.error()));
    log->Info("Waiting for Nucleus to finish Cli deployment... This may take a while...");
    const std::string& version = ctx_.UserData.FernleafCliVersion;
    // Polls until the Cli component, queried through the Cli executable under the install root,
    // reports the configured version as running, or until LocalCliWaitTimeout passes; the
    // outcome's result carries any failure.
    auto outcome = d_.sleeper.PollWithTimeout(
        Timeout(TimeoutKind::VerifyInitialWait), Timeout(TimeoutKind::VerifyPollInterval),
        Timeout(TimeoutKind::LocalCliWaitTimeout),
        deployment::VerifyComponentStatusCallback(ctx_.CliHandle,
                                                  ctx_.CliHandle->GetFlCliExecutable(ctx_.UserData.ProductInstallRootPath),
                                                  product::kCliComponent, version, deployment::kRunning));
    if (!outcome.result) {
      log->Warn(
          "Encountered error with Cli deployment. Please refer to VETRA documentation to ensure the supported versions "
          "of Fernleaf Nucleus and Cli are configured in userdata.json");
      return base::Err(Sprintf("Encountered error during component deployment, for %v:%v with error %v",
                               product::kCliComponent, version, outcome.result.error()));
    }
    return base::Ok();
  }

  base::Status Run() override {
    auto log = Log();
    log->Info("Executing local component deployment test");
    log->Info("Initializing component deployment");
    // Each step builds on the one before it. The first failure is wrapped with its stage name and
    // returned. VerifyDeployment runs twice, once for the initial component and once for the
    // upgraded one.
    if (auto s = d_.local->InitDeployment(); !s) return base::Err(Sprintf("Failed to create deployment artifacts: %v", s.error()));
    log->Info("Creating initial local deployment");
    if (auto s = d_.local->CreateLocalDeployment(); !s) return base::Err(Sprintf("Failed to create deployment: %v", s.error()));
    log->Info("Verifying initial local deployment...");
    if (auto s = d_.local->VerifyDeployment(); !s) return base::Err(Sprintf("Failed to verify deployment: %v", s.error()));
    log->Info("Upgrading initial local deployment");
    if (auto s = d_.local->UpgradeComponent(); !s) return base::Err(Sprintf("Failed to upgrade deployment: %v", s.error()));
    log->Info("Verifying upgraded local deployment...");
    if (auto s = d_.local->VerifyDeployment(); !s) return base::Err(Sprintf("Failed to verify deployment: %v", s.error()));
    return base::Ok();
  }

  base::Status Cleanup() override {
    auto log = Log();
    log->Info("Executing local component deployment test cleanup");
    bool failed = false;
    // Records a failed step as a warning and sets failed without stopping, so every later step
    // still runs; format must hold one %v for the error.
    auto step = [&](base::Status s, const char* format) {
      if (s) return;
      log->Warn(Sprintf(format, s.error()));
      failed = true;
    };
    step(d_.local->StopLocalDeployment(), "Stopping deployment failed %v");
    step(d_.local->CleanDeploymentLogs(), "Cleaning deployment logs failed %v");
    // The runtime is stopped and its logs are copied while it is still installed, and the pause
    // comes before the uninstall.
    step(d_.actions->Nucleus()->Stop(), "Stopping nucleus failed %v");
    step(d_.actions->PullLogs(), "Copying kernel logs from DUT failed %v");
    d_.sleeper.Sleep(Timeout(TimeoutKind::UninstallPauseTimeout));
    step(d_.actions->UnInstall(), "Uninstalling nucleus failed %v");
    (void)ctx_.CliHandle->DeleteSystemUserNameAndGroup(true);
    device::ForgetDeletedSystemUser(*ctx_.CliHandle, ctx_.Journal);
    step(d_.provisioning->CleanupProvisionedTestResources(), "Cleaning up Provisioned Test resources failed %v");
    if (failed) log->Warn("Cleanup failed with at least one error");
    // Returns success even when steps failed; the failures show only as warnings.
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
  ComponentTestDeps d_;
};

}  // namespace

// Creating the provisioning helper is the only step here that can fail. The component gets a fresh
// resource name on each call, and the LocalDeployment shares that component.
base::Result<ComponentTestDeps> DefaultComponentTestDeps(TestCaseExecutionContext& ctx) {
  ComponentTestDeps d;
  d.actions = product::NewProductActions(ctx.TestCaseName, ctx.LogFilePath, ctx.UserData, ctx.CliHandle, ctx.Journal);
  auto provisioning = product::NewProvisioningHelper(ctx.UserData, ctx.CliHandle, ctx.Journal);
  if (!provisioning) return base::Err(provisioning.error());
  d.provisioning = *provisioning;
  auto component = std::make_shared<deployment::Component>(ctx.UserData, ctx.CliHandle, cloud::NewResourceName());
  d.local = std::make_shared<deployment::LocalDeployment>(component, ctx.UserData, ctx.CliHandle);
  return d;
}

std::unique_ptr<Test> NewLocalComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps) {
  return std::make_unique<LocalComponentTest>(ctx, std::move(deps));
}

base::Result<std::unique_ptr<Test>> NewLocalComponentTest(TestCaseExecutionContext& ctx) {
  auto deps = DefaultComponentTestDeps(ctx);
  if (!deps) return base::Err(deps.error());
  return NewLocalComponentTest(ctx, std::move(*deps));
}

}  // namespace fernqual::testcases
