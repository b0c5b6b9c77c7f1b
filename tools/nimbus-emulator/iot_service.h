// The IoT device registry: certificates issued by the emulator's CA, things, IoT policies,
// thing groups, role aliases and endpoint addresses, with the registry's deletion rules; and
// the CA's certificate at /repository/CumuloRootCA1.pem.
#pragma once

#include "json_service.h"

namespace emulator {

class IotService : public JsonService {
 public:
  explicit IotService(CloudState& cloud);

  std::optional<Route> Match(const EmuRequest& request) const override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;
  // The CA travels with the registry's state, so issued certificates stay verifiable.
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;

 protected:
  nlohmann::json Empty() const override;

 private:
  nlohmann::json& Certificate(const std::string& id);
  nlohmann::json& Thing(const std::string& name);
  nlohmann::json& Policy(const std::string& name);
  nlohmann::json& Group(const std::string& name);
  // The certificate a principal or target ZID names; 404 when there is none.
  nlohmann::json& CertificateByZid(const std::string& zid);
};

}  // namespace emulator
