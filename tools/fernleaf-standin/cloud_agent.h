// The runtime's side of the cloud: registers the core device on first contact, polls the
// deployments meant for this device, stages their recipes and artifacts (fetched with
// credentials from the role alias and checked against the recipe's digests), hands them to
// the kernel, and reports component states and the outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/log.h"
#include "device_api.h"
#include "kernel.h"

namespace standin {

struct CloudAgentOptions {
  std::string role_alias;
  std::string runtime_version;
  std::chrono::milliseconds poll_interval{15000};
  std::shared_ptr<base::log::Logger> log;
};

class CloudAgent {
 public:
  CloudAgent(CloudAgentOptions options, Kernel& kernel, std::unique_ptr<DeviceApi> api);
  ~CloudAgent();

  void Start();
  // Ends the polling thread; safe to call twice.
  void Stop();
  // One round: register if not yet, then look at the deployments (tests drive this directly).
  void PollOnce();

 private:
  void Loop();
  // Stages what the deployments need and runs them through the kernel; the error of staging
  // or applying.
  base::Status Apply(const std::vector<CloudDeployment>& deployments, const std::string& apply_id);
  base::Status StageComponent(const std::string& staging, const CloudComponent& c, TemporaryCredentials* credentials,
                              bool* have_credentials);
  // A function component: its code from the cloud (checked against its digest) and the
  // package that runs its handler for each message of its event sources.
  base::Status StageFunctionComponent(const std::string& staging, const std::string& deployment_id,
                                      const CloudComponent& c);
  void ReportStates(const CloudDeployment& d, const std::string& status, const std::string& message);

  CloudAgentOptions opt_;
  Kernel& kernel_;
  std::unique_ptr<DeviceApi> api_;
  bool registered_ = false;
  std::string applied_key_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace standin
