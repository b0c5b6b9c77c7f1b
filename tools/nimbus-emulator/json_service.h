// Base of the JSON cloud services: POST /<service>/<Operation>, signed for <service>, a JSON
// body in and out; operations run under the cloud's lock and keep the service's part of it.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "api.h"
#include "cloud_state.h"
#include "service.h"

namespace emulator {

class JsonService : public Service {
 public:
  using Operation = std::function<nlohmann::json(const Args&, const CallContext&)>;

  JsonService(CloudState& cloud, std::string name, nlohmann::json CloudState::*part);

  std::string Name() const override { return name_; }
  std::optional<Route> Match(const EmuRequest& request) const override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;
  void Reset() override;

 protected:
  void Register(std::string operation, Operation op);
  // The service's part when it holds nothing.
  virtual nlohmann::json Empty() const = 0;
  // The resource ZID an operation acts on, for the policy check of temporary credentials.
  virtual std::string ResourceOf(const std::string& /*operation*/, const Args&) const { return "*"; }
  std::string Zid(const std::string& resource) const { return MakeZid(name_, cloud_.region, resource); }
  nlohmann::json& part() { return cloud_.*part_; }

  CloudState& cloud_;

 private:
  std::string name_;
  nlohmann::json CloudState::*part_;
  std::map<std::string, Operation> operations_;
};

}  // namespace emulator
