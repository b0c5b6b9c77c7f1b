// Warden (identity and access): roles and their trust documents, managed policies, and which
// policies are attached to which role. A role is deleted only with no policy attached, a
// policy only when attached to no role.
#pragma once

#include "json_service.h"

namespace emulator {

class WardenService : public JsonService {
 public:
  explicit WardenService(CloudState& cloud);

 protected:
  nlohmann::json Empty() const override;

 private:
  nlohmann::json& Role(const std::string& name);
  nlohmann::json& Policy(const std::string& zid);
};

}  // namespace emulator
