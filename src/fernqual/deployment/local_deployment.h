// Deploying the test component through the runtime's command-line tool on the device, its
// upgrade and stop, and the polling callback that waits for a component to run.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fernqual/common/poll.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/deployment/component.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/program/user_data.h"

namespace fernqual::deployment {

inline constexpr const char* kUpgradeTag = "upgradedDeployment";
inline constexpr const char* kUpgradeVersion = "2.0.0";
inline constexpr const char* kRunning = "RUNNING";

// Asks the tool for the component's details on every call; it never ends the polling with an
// error: the component runs at `version` (any version when empty) in `status`, or not yet.
PollCallback VerifyComponentStatusCallback(std::shared_ptr<device::CliActionsI> handle, const std::string& tool,
                                           const std::string& name, const std::string& version,
                                           const std::string& status);

// The deployment id in the output of the tool's "deployment create"; empty when it names none.
std::string ParseDeploymentId(std::string_view output);

class DeploymentI {
 public:
  virtual ~DeploymentI() = default;
  virtual base::Status CleanDeploymentLogs() = 0;
  virtual base::Status CreateLocalDeployment() = 0;
  virtual base::Status InitDeployment() = 0;
  virtual base::Status StopLocalDeployment() = 0;
  virtual base::Status UpgradeComponent() = 0;
  virtual base::Status VerifyDeployment() = 0;
};

class LocalDeployment : public DeploymentI {
 public:
  LocalDeployment(std::shared_ptr<Component> component, const UserDataConfig& userData,
                  std::shared_ptr<device::CliActionsI> handle, TimeoutSleep sleeper = TimeoutSleep());

  base::Status CleanDeploymentLogs() override;
  base::Status CreateLocalDeployment() override;
  base::Status InitDeployment() override;
  base::Status StopLocalDeployment() override;
  base::Status UpgradeComponent() override;
  base::Status VerifyDeployment() override;
  // VerifyDeployment, where every check first asks `gate` (a cloud deployment's status): the
  // component counts only once the gate has passed, and an error of the gate ends the wait.
  base::Status VerifyDeploymentAfter(PollCallback gate);

  bool Running() const { return running_; }
  const std::string& DeploymentId() const { return deploymentId_; }
  Component& GetComponent() { return *component_; }

 protected:
  // Polls until `name` runs at `version` or the verification time-out.
  PollOutcome WaitForComponent(const std::string& name, const std::string& version, PollCallback gate = nullptr);
  base::Result<vetraclient::ExecuteOnDeviceResponse> Sudo(const std::string& command);

  std::shared_ptr<Component> component_;
  std::string scratch_;
  std::string root_;
  std::string tool_;
  std::shared_ptr<device::CliActionsI> handle_;
  TimeoutSleep sleeper_;
  bool running_ = false;
  std::string deploymentId_;
};

}  // namespace fernqual::deployment
