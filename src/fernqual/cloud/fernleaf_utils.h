// The Fernleaf v2 helper: component versions from recipes and Flit functions, deployments to
// a thing, core devices, and the polling callbacks that wait for a component or deployment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fernqual/common/poll.h"
#include "nimbus/fernleaf.h"

namespace fernqual::cloud {

// A component of a deployment; name and version are required when deploying.
struct FLV2DeploymentComponent {
  std::optional<std::string> ComponentName{};
  std::optional<std::string> ComponentVersion{};
  std::optional<std::string> ComponentZid{};
};

// What the cloud answered for a new component version.
struct CreatedComponent {
  std::string ComponentName{};
  std::string ComponentVersion{};
  std::string ComponentZid{};
};

class FLv2UtilsClient {
 public:
  // Without a client every operation fails with "... service client has not been initialized".
  explicit FLv2UtilsClient(std::optional<nimbus::fernleaf::Client> client) : client_(std::move(client)) {}

  base::Status CancelDeployment(const std::string& deployment_id) const;
  // Cancels every deployment to `target_zid` that is still ACTIVE, whatever made it: a sweep
  // of a killed run knows the target, not the ids its replies carried.
  base::Status CancelActiveDeploymentsTo(const std::string& target_zid) const;
  base::Result<std::string> CheckComponentStatus(const std::string& component_zid) const;
  base::Result<std::string> CheckDeploymentStatus(const std::string& deployment_id) const;
  base::Result<std::string> CreateCliDeployment(const std::vector<FLV2DeploymentComponent>& components,
                                                const std::string& target_zid) const;
  base::Result<CreatedComponent> CreateComponent(const std::string& recipe) const;
  // The component is named by the cloud; its ZID and {name, version} are returned.
  base::Result<std::pair<std::string, FLV2DeploymentComponent>> CreateComponentFromFlit(
      const std::string& function_zid, const std::string& version, const std::string& topic) const;
  base::Result<std::string> CreateDeployment(std::vector<FLV2DeploymentComponent> components, const std::string& version,
                                             const std::string& name, const std::string& target_zid) const;
  // One entry per component name; a name given twice keeps the later version.
  base::Result<std::string> CreateMultiDeployment(const std::vector<FLV2DeploymentComponent>& components,
                                                  const std::string& target_zid) const;
  base::Status DeleteComponentByZid(const std::string& component_zid) const;
  // Deletes the latest version of every component of that name on the first page of the
  // account's components; `version` is not consulted.
  base::Status DeleteComponentsByNameAndVersion(const std::string& name, const std::string& version) const;
  base::Status DeleteCoreDevice(const std::string& thing_name) const;
  PollCallback VerifyComponentCreationStatusCallback(const std::string& component_zid) const;
  PollCallback VerifyDeploymentStatusCallback(const std::string& deployment_id) const;

 private:
  base::Result<const nimbus::fernleaf::Client*> Client() const;

  std::optional<nimbus::fernleaf::Client> client_;
};

// The helper on its own session (NewNimbusSession).
base::Result<FLv2UtilsClient> NewFLv2UtilsClient();

}  // namespace fernqual::cloud
