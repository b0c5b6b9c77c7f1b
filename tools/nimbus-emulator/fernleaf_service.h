// Fernleaf v2 cloud service: component versions (inline recipes or Flit functions) going
// REQUESTED -> DEPLOYABLE or FAILED, deployments to a thing or a thing group going ACTIVE ->
// COMPLETED / FAILED / CANCELED as the devices report, and core devices.
#pragma once

#include <string>
#include <vector>

#include "json_service.h"

namespace emulator {

class FernleafService : public JsonService {
 public:
  explicit FernleafService(CloudState& cloud);

  // Forced component and deployment states (/_emu/fernleaf/...).
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;

  // The rules below run with the cloud's lock held; the runtime-facing interface uses them.
  static std::string ComponentVersionZid(const CloudState& cloud, const std::string& name, const std::string& version);
  // A REQUESTED component version becomes DEPLOYABLE, or FAILED when its recipe could not be
  // read, an artifact is missing from Coffer, or its Flit function version does not exist.
  static void Resolve(CloudState& cloud, nlohmann::json& component);
  // The things a target ZID (thing or thing group) stands for now; empty for an unknown one.
  static std::vector<std::string> TargetThings(const CloudState& cloud, const std::string& target_zid);
  // Sets an ACTIVE, unforced deployment's status from its per-device executions: FAILED as
  // soon as one failed, COMPLETED once every targeted thing completed it.
  static void Evaluate(CloudState& cloud, nlohmann::json& deployment);

 protected:
  nlohmann::json Empty() const override;

 private:
  nlohmann::json& Component(const std::string& zid);
  nlohmann::json& Deployment(const std::string& id);
};

}  // namespace emulator
