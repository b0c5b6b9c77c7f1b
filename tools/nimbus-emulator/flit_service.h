// Flit (serverless functions): functions with their code and settings, and published
// versions numbered 1, 2, ... A publish with nothing changed since the last one returns it.
#pragma once

#include "json_service.h"

namespace emulator {

class FlitService : public JsonService {
 public:
  explicit FlitService(CloudState& cloud);

  // The published version a version ZID (function/<name>:<n>) or an unqualified function ZID
  // (its latest published version) names, with "FunctionName" and "FunctionZid" added; nullopt
  // when there is none. With the cloud's lock held.
  static std::optional<nlohmann::json> PublishedVersion(const CloudState& cloud, const std::string& zid);

 protected:
  nlohmann::json Empty() const override;

 private:
  nlohmann::json& Function(const std::string& name);
};

}  // namespace emulator
