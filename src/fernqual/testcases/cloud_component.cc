/*
 * Runs the cloud component deployment test. Setup installs and provisions Nucleus on the device
 * and waits for the CLI component to run, Run makes a local deployment and then a cloud upgrade
 * and verifies each, and Cleanup undoes Setup step by step. The test's helpers arrive in
 * ComponentTestDeps; the context-only factory builds the default ones plus a cloud deployment
 * whose Coffer client gets the process's resource registry.
 */
#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/session.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/device/system_user.h"
#include "fernqual/testcases/component_tests.h"

namespace fernqual::testcases {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

class CloudComponentTest : public Test {
 public:
  CloudComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps) : ctx_(ctx), d_(std::move(deps)) {}

  base::Status Setup() override {
    auto log = Log();
    log->Info("Executing cloud component deployment test setup");
    (void)ctx_.CliHandle->DeleteSystemUserNameAndGroup(true);
    // Any system user left from an earlier run is deleted first, with errors ignored. The user is
    // then recorded in the journal before it is created, so a run killed in between still leaves
    // it named for the sweep.
    if (auto s = device::RecordSystemUser(ctx_.Journal); !s) return s;
    if (auto s = ctx_.CliHandle->CreateSystemUserAndGroup(); !s)
      return base::Err(Sprintf("Encountered error creating system user and group: %v", s.error()));
    log->Info("Installing Fernleaf Nucleus");
    if (auto s = d_.actions->Install(false); !s) return base::Err(Sprintf("Encountered error installing Nucleus: %v", s.error()));
    log->Info("Installed Fernleaf Nucleus");
    log->Info("Provisioning Nimbus resources");
    if (auto s = d_.provisioning->ProvisionTestResources(true); !s)
      return base::Err(Sprintf("Encountered error provisioning resources: %v", s.error()));
    log->Info("Provisioned Nimbus resources");
    // Checked after provisioning, whose resources list the deployed CLI version, and before the
    // poll, which for a mismatched version could only time out.
    if (auto s = CheckCliVersionBeforeWait(d_.provisioning->GetProvisionedResources(), ctx_.UserData.FernleafCliVersion); !s)
      return s;
    log->Info("Configuring DUT with Provisioned resources");
    if (auto s = d_.provisioning->ConfigureProvisioningInDUT(); !s)
      return base::Err(Sprintf("Encountered error configuring resources in DUT: %v", s.error()));
    log->Info("Starting Nucleus after provisioning");
    if (auto s = d_.actions->Nucleus()->Start(); !s)
      return base::Err(Sprintf("Encountered error starting Nucleus: %v", s.error()));
    log->Info("Started Nucleus after provisioning");
    log->Info("Waiting for Nucleus to finish Cli deployment... This may take a while...");
    const std::string& version = ctx_.UserData.FernleafCliVersion;
    // Polls the CLI component's status on the device until it reports running at the user's
    // version. The initial wait, interval and overall limit come from the timeout table.
    auto outcome = d_.sleeper.PollWithTimeout(
        Timeout(TimeoutKind::VerifyInitialWait), Timeout(TimeoutKind::VerifyPollInterval),
        Timeout(TimeoutKind::VerifyTimeout),
        deployment::VerifyComponentStatusCallback(ctx_.CliHandle,
                                                  ctx_.CliHandle->GetFlCliExecutable(ctx_.UserData.ProductInstallRootPath),
                                                  product::kCliComponent, version, deployment::kRunning));
    if (!outcome.result)
      return base::Err(Sprintf("Encountered error during component deployment, for %v:%v with error %v",
                               product::kCliComponent, version, outcome.result.error()));
    // Setup ends by clearing cloud deployment artifacts, and Cleanup clears them again as its
    // first step.
    if (auto s = d_.cloud->CleanCloudDeploymentArtifacts(); !s)
      return base::Err(Sprintf("Encountered error cleaning up cloud deployment artifacts: %v", s.error()));
    return base::Ok();
  }

  base::Status Run() override {
    auto log = Log();
    log->Info("Executing cloud component deployment test");
    log->Info("Initializing component deployment");
    if (auto s = d_.cloud->InitDeployment(); !s)
      return base::Err(Sprintf("Failed to initialize for local deployment: %v", s.error()));
    log->Info("Creating initial local deployment");
    if (auto s = d_.cloud->CreateLocalDeployment(); !s)
      return base::Err(Sprintf("Failed to create initial Cloud deployment: %v", s.error()));
    log->Info("Verifying initial local deployment...");
    if (auto s = d_.cloud->VerifyDeployment(); !s)
      return base::Err(Sprintf("Failed to verify initial deployment: %v", s.error()));
    log->Info("Creating Cloud deployment to upgrade");
    // The upgrade deploys version "1.0.0" with "Updated", and the second VerifyDeployment checks
    // the result.
    if (auto s = d_.cloud->CreateCloudDeployment("1.0.0", "Updated"); !s)
      return base::Err(Sprintf("Failed to deploy Component Update: %v", s.error()));
    log->Info("Verifying upgraded component...");
    if (auto s = d_.cloud->VerifyDeployment(); !s)
      return base::Err(Sprintf("Failed to verify Component update: %v", s.error()));
    return base::Ok();
  }

  base::Status Cleanup() override {
    auto log = Log();
    log->Info("Executing cloud component deployment test cleanup");
    (void)ctx_.CliHandle->DeleteSystemUserNameAndGroup(true);
    // Every step runs even when earlier ones fail: each failure is only logged and sets failed.
    // Cleanup returns Ok regardless, so the caller never sees a clean-up error.
    bool failed = false;
    auto step = [&](base::Status s, const char* format) {
      if (s) return;
      log->Warn(Sprintf(format, s.error()));
      failed = true;
    };
    step(d_.cloud->CleanCloudDeploymentArtifacts(), "Cleaning cloud deployment artifacts failed %v");
    step(d_.cloud->StopLocalDeployment(), "Stopping local deployment failed %v");
    step(d_.cloud->CleanDeploymentLogs(), "Cleaning cloud deployment logs failed %v");
    step(d_.actions->Nucleus()->Stop(), "Stopping nucleus failed %v");
    step(d_.actions->PullLogs(), "Copying kernel logs from DUT failed %v");
    // The pause sits between pulling logs and uninstalling, after Nucleus has been stopped.
    d_.sleeper.Sleep(Timeout(TimeoutKind::UninstallPauseTimeout));
    step(d_.actions->UnInstall(), "Uninstalling Nucleus failed %v");
    step(ctx_.CliHandle->DeleteSystemUserNameAndGroup(true), "Deleting system user and group from DUT failed %v");
    // Pairs with RecordSystemUser in Setup and comes straight after the delete; it is called
    // whether or not the delete succeeded.
    device::ForgetDeletedSystemUser(*ctx_.CliHandle, ctx_.Journal);
    // Provisioned resources are cleaned last, after Nucleus is uninstalled and the system user
    // deleted.
    step(d_.provisioning->CleanupProvisionedTestResources(), "Cleaning up provisioned resources failed %v");
    if (failed) log->Warn("Cleanup failed with at least one error");
    return base::Ok();
  }

 private:
  TestCaseExecutionContext& ctx_;
  ComponentTestDeps d_;
};

}  // namespace

std::unique_ptr<Test> NewCloudComponentTest(TestCaseExecutionContext& ctx, ComponentTestDeps deps) {
  return std::make_unique<CloudComponentTest>(ctx, std::move(deps));
}

// Builds the default deps, then a Nimbus session and an FLv2 client, returning the first error.
// The registry is checked only after those exist. The cloud deployment is then wired from the
// local deployment, the provisioned resources and the context's journal.
base::Result<std::unique_ptr<Test>> NewCloudComponentTest(TestCaseExecutionContext& ctx) {
  auto deps = DefaultComponentTestDeps(ctx);
  if (!deps) return base::Err(deps.error());
  auto session = cloud::NewNimbusSession();
  if (!session) return base::Err(session.error());
  auto flv2 = cloud::NewFLv2UtilsClient();
  if (!flv2) return base::Err(flv2.error());
  if (!ctx.Registry) return base::Err("the cloud resource registry is missing");
  cloud::NimbusClientManager clients(*session);
  // The Coffer utils client takes the context's registry, whose resources are deleted at process
  // clean-up.
  auto coffer = std::make_shared<cloud::CofferUtilsClient>(clients.NewCofferClient(), ctx.Registry);
  deps->cloud = std::make_shared<deployment::CloudDeployment>(deps->local, std::move(*flv2), std::move(coffer),
                                                              deps->provisioning->GetProvisionedResources(),
                                                              ctx.Journal);
  return NewCloudComponentTest(ctx, std::move(*deps));
}

}  // namespace fernqual::testcases
