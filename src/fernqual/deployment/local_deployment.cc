/*
 * Drives a component's local deployment on the device by building command lines for the runtime's
 * command-line tool and running them with sudo through the device handle. InitDeployment clears
 * old deployment logs and loads the component's resources. CreateLocalDeployment writes the
 * component config to the device, runs "deployment create", and records the deployment id and a
 * running flag. VerifyDeployment and UpgradeComponent then poll the tool's component details until
 * the component reports RUNNING at the expected version. StopLocalDeployment issues a stop only
 * while the running flag is set, so before a create or upgrade has succeeded it does nothing.
 */
#include "fernqual/deployment/local_deployment.h"

#include "base/format.h"
#include "base/log.h"
#include "base/shell_quote.h"
#include "base/strings.h"
#include "fernqual/common/strings.h"
#include "fernqual/common/timeouts.h"

namespace fernqual::deployment {

namespace {

using base::Sprintf;
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

// Logs the message at error level and returns it.
base::Status Fail(const std::string& message) {
  Log()->Error(message);
  return base::Err(message);
}

}  // namespace

std::string ParseDeploymentId(std::string_view output) {
  // The first capture group is the id: output containing "Deployment Id: abc-123" gives "abc-123".
  return GetFirstRegexMatch(output, "Deployment Id: (.*)");
}

PollCallback VerifyComponentStatusCallback(std::shared_ptr<device::CliActionsI> handle, const std::string& tool,
                                           const std::string& name, const std::string& version,
                                           const std::string& status) {
  // The closure captures every argument by value, including a share of the handle, so the poller
  // can call it repeatedly after this function returns.
  return [handle, tool, name, version, status]() -> base::Result<std::optional<bool>> {
    auto log = Log();
    log->Debug(Sprintf("Verifying Component %v:%v Deployment status", name, version));
    device::CliCommand details;
    // The tool path and the component name are shell-quoted because they are joined into a single
    // command line.
    details.Command = Sprintf("%v component details --name %v", base::ShellQuote(tool), base::ShellQuote(name));
    details.CommandPrefix = device::kSudo;
    auto out = handle->Execute(details);
    // A failed run is read as the tool not being ready yet. The empty optional keeps the poll
    // going instead of ending it with an error.
    if (!out) {
      log->Debug("Failed to run fernleaf cli. Cli is not ready yet");
      return std::optional<bool>();
    }
    const std::string& text = out->StdOut;
    // This is a plain substring search over the whole output. An empty version always matches, and
    // "1.0" also matches output that shows "1.0.1".
    if (!base::Contains(text, version)) {
      log->Debug(Sprintf("Failed component version verification. expected %v not found in %v", version, text));
      return std::optional<bool>();
    }
    // Only an exact "State: RUNNING"-style line yields true, which is what ends the poll
    // successfully.
    if (base::Contains(text, Sprintf("State: %v", status))) {
      log->Debug(Sprintf("Verified Component status %v:%v %v", name, version, status));
      return std::optional<bool>(true);
    }
    // The version is present but the state differs, for example while the component is still
    // starting: not yet.
    log->Debug(Sprintf("Failed component status verification. expected '%v' not found in %v", status, text));
    return std::optional<bool>();
  };
}

// The members are initialised in declaration order, and tool_ comes before handle_. tool_
// therefore reads the handle parameter before it is moved into handle_; declaring handle_ first
// would leave the parameter empty here.
LocalDeployment::LocalDeployment(std::shared_ptr<Component> component, const UserDataConfig& userData,
                                 std::shared_ptr<device::CliActionsI> handle, TimeoutSleep sleeper)
    : component_(std::move(component)),
      scratch_(userData.DutTestResourceDirectory),
      root_(userData.ProductInstallRootPath),
      tool_(handle->GetFlCliExecutable(userData.ProductInstallRootPath)),
      handle_(std::move(handle)),
      sleeper_(std::move(sleeper)) {}

base::Result<vetraclient::ExecuteOnDeviceResponse> LocalDeployment::Sudo(const std::string& command) {
  device::CliCommand c;
  c.Command = command;
  c.CommandPrefix = device::kSudo;
  auto r = handle_->Execute(c);
  // Converts the client's error into a base error so callers get a base::Result.
  if (!r) return base::Err(base::Error(r.error()));
  return *r;
}

base::Status LocalDeployment::InitDeployment() {
  // Logs are cleared before resources are loaded; the first failure stops the sequence and is
  // logged by Fail.
  if (auto s = CleanDeploymentLogs(); !s) return Fail(Sprintf("Failed to clean deployment logs %v", s.error()));
  if (auto s = component_->LoadResources(); !s) return Fail(Sprintf("Failed to load resources %v", s.error()));
  return base::Ok();
}

base::Status LocalDeployment::CleanDeploymentLogs() {
  Log()->Debug("Cleaning DUT deployment logs");
  const std::string sep = handle_->OsPathSeparator();
  // With a "/" separator this builds "/tmp/vetra-fernleaf-*", passed to the handle's Delete as one
  // path.
  return handle_->Delete(Sprintf("%v%v%v", sep, std::string("tmp") + sep + "vetra-fernleaf-", "*"));
}

base::Status LocalDeployment::CreateLocalDeployment() {
  Log()->Debug("Creating deployment");
  if (auto s = component_->WriteComponentConfigToDut(); !s)
    return Fail(Sprintf("Failed to Write Component Config to DUT %v", s.error()));
  auto merge = component_->GetComponentMergeString();
  if (!merge) return Fail(Sprintf("Failed to Get Component Merge String %v", merge.error()));
  const std::string sep = handle_->OsPathSeparator();
  // Recipes and artifacts are read from under the scratch folder: scratch "/res" gives
  // "/res/component/recipes" and "/res/component/artifacts".
  const std::string croot = scratch_ + sep + "component";
  std::vector<std::string> words = {base::ShellQuote(tool_), "--flcRootPath", base::ShellQuote(root_), "deployment",
                                    "create", "--recipeDir", base::ShellQuote(croot + sep + "recipes"),
                                    "--artifactDir", base::ShellQuote(croot + sep + "artifacts"), "--merge",
                                    base::ShellQuote(*merge)};
  auto out = Sudo(base::Join(words, " "));
  if (!out) return Fail(Sprintf("Failed to Create Deployment %v", out.error()));
  // An id missing from the output is stored as empty, and the create still counts as a success.
  deploymentId_ = ParseDeploymentId(out->StdOut);
  Log()->Debug(Sprintf("Created deployment with ID %v", deploymentId_));
  // Marks the component as running so StopLocalDeployment will actually stop it.
  running_ = true;
  return base::Ok();
}

PollOutcome LocalDeployment::WaitForComponent(const std::string& name, const std::string& version, PollCallback gate) {
  PollCallback check = VerifyComponentStatusCallback(handle_, tool_, name, version, kRunning);
  if (gate) {
    // passed is shared by every copy of the wrapper, so once the gate has let a check through it
    // is not asked again during this wait.
    auto passed = std::make_shared<bool>(false);
    check = [gate = std::move(gate), component = std::move(check), passed]() -> base::Result<std::optional<bool>> {
      if (!*passed) {
        auto g = gate();
        // An error or an empty optional from the gate is returned as the check's answer. Any value
        // present lets the component check run.
        if (!g || !*g) return g;
        *passed = true;
      }
      return component();
    };
  }
  // The initial wait, the poll interval and the overall limit all come from the shared
  // verification time-outs.
  return sleeper_.PollWithTimeout(Timeout(TimeoutKind::VerifyInitialWait), Timeout(TimeoutKind::VerifyPollInterval),
                                  Timeout(TimeoutKind::VerifyTimeout), std::move(check));
}

base::Status LocalDeployment::VerifyDeployment() { return VerifyDeploymentAfter(nullptr); }

base::Status LocalDeployment::VerifyDeploymentAfter(PollCallback gate) {
  // Failures to read the name or version are returned without being logged, unlike the Fail paths.
  auto name = component_->GetComponentName();
  if (!name) return base::Err(name.error());
  auto version = component_->GetComponentVersion();
  if (!version) return base::Err(version.error());
  auto outcome = WaitForComponent(*name, *version, std::move(gate));
  // Only the outcome's result is examined; whatever error the poll ends with is wrapped into this
  // message.
  if (!outcome.result)
    return base::Err(Sprintf("Encountered error during component deployment, for %v:%v with error %v", *name,
                             *version, outcome.result.error()));
  return base::Ok();
}

base::Status LocalDeployment::UpgradeComponent() {
  auto log = Log();
  log->Debug("Starting component upgrade");
  // The upgrade tag is set before the recipe and artifact metadata are refreshed.
  component_->SetTestingTag(kUpgradeTag);
  auto name = component_->GetComponentName();
  if (!name) return Fail(Sprintf("Failed to get component name %v", name.error()));
  log->Debug(Sprintf("Setting component version to %v", kUpgradeVersion));
  // The recipe's ComponentVersion becomes "2.0.0", so the redeployment carries a new version.
  if (auto s = component_->GetRecipe().SetDataToRecipe("ComponentVersion", kUpgradeVersion); !s)
    return Fail(Sprintf("Failed to set component version %v", s.error()));
  if (auto s = component_->GetArtifact().StatArtifactMetaData(*component_); !s)
    return Fail(Sprintf("Failed to stat artifact meta data %v", s.error()));
  if (auto s = component_->GetRecipe().StatRecipeMetaData(*component_); !s)
    return Fail(Sprintf("Failed to stat recipe meta data %v", s.error()));
  log->Debug("Writing new component data to DUT");
  if (auto s = component_->WriteComponentConfigToDut(); !s)
    return Fail(Sprintf("Failed to Write Component Config to DUT %v", s.error()));
  // CreateLocalDeployment writes the config to the device a second time and replaces deploymentId_
  // with the upgrade's id.
  if (auto s = CreateLocalDeployment(); !s) return Fail(Sprintf("Failed to create local deployment %v", s.error()));
  log->Debug("Starting component upgrade");
  log->Debug("Waiting for CreateDeployment to Finish... This may take a while...");
  // Waits for the upgraded version with no gate.
  auto outcome = WaitForComponent(*name, kUpgradeVersion);
  if (!outcome.result) {
    log->Error(Sprintf("Encountered error during component deployment, for %v:%v with error %v", *name,
                       kUpgradeVersion, outcome.result.error()));
    // This path logs its own message and returns the bare poll error rather than the formatted
    // text.
    return base::Err(outcome.result.error());
  }
  log->Debug("Starting Upgraded component");
  log->Debug("Restarting component to use the lastest changes");
  std::vector<std::string> words = {base::ShellQuote(tool_), "--flcRootPath", base::ShellQuote(root_), "component",
                                    "restart", "--names", base::ShellQuote(*name)};
  if (auto out = Sudo(base::Join(words, " ")); !out)
    return Fail(Sprintf("Failed during restart of local deployment %v", out.error()));
  // CreateLocalDeployment has already set the flag; the restart keeps it set.
  running_ = true;
  return base::Ok();
}

base::Status LocalDeployment::StopLocalDeployment() {
  auto log = Log();
  log->Info("Stopping local deployment");
  // Nothing was started or it was already stopped, so this succeeds without running a command.
  if (!running_) return base::Ok();
  auto name = component_->GetComponentName();
  if (!name) {
    log->Warn(Sprintf("Failed to get component name %v", name.error()));
    return base::Err(name.error());
  }
  // On any failure running_ stays true, so a later call tries the stop again.
  if (auto out = Sudo(Sprintf("%v component stop --names %v", base::ShellQuote(tool_), base::ShellQuote(*name))); !out) {
    log->Warn(Sprintf("Failed to stop component %v, with error %v", *name, out.error()));
    return base::Err(out.error());
  }
  running_ = false;
  return base::Ok();
}

}  // namespace fernqual::deployment
