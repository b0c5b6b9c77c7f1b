// The runtime-facing interface: POST /device/<Operation>, authenticated by a thing's
// certificate key. Hello, deployments, status reports, temporary credentials through a role
// alias, Flit code, and the device side of the message broker.
#pragma once

#include "json_service.h"

namespace emulator {

class DeviceService : public JsonService {
 public:
  explicit DeviceService(CloudState& cloud);

  std::optional<Route> Match(const EmuRequest& request) const override;
  Verdict Authenticate(const Route& route, const EmuRequest& request,
                       std::chrono::system_clock::time_point now) override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;

 protected:
  nlohmann::json Empty() const override;

 private:
  nlohmann::json ReceiveMessages(const Args& args, const CallContext& context);
  // The deployment with that id when it targets `thing`; 404 otherwise.
  nlohmann::json& DeploymentFor(const std::string& id, const std::string& thing);
  nlohmann::json DeploymentView(const nlohmann::json& deployment) const;
};

}  // namespace emulator
