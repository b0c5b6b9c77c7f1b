// The metrics endpoint and its gateway fallback: signed POSTs of metric batches, each batch
// recorded with the endpoint and key that sent it (/_emu/metrics/batches).
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service.h"

namespace emulator {

class MetricsService : public Service {
 public:
  // `gateway_service`: signing name of the fallback route.
  explicit MetricsService(std::string gateway_service) : gateway_service_(std::move(gateway_service)) {}

  std::string Name() const override { return "metrics"; }
  std::optional<Route> Match(const EmuRequest& request) const override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;
  // Error replies carry X-Cumulo-Errortype with the error code, as the real front end does.
  void Decorate(const Route& route, EmuResponse& reply) const override;
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;
  void Reset() override;

 private:
  std::string gateway_service_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> batches_;
};

}  // namespace emulator
