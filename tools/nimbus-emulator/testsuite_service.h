// The cloud test-suite service: four signed GET operations whose replies come from a table
// set through /_emu/testsuite/replies, optionally per query value.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service.h"

namespace emulator {

class TestSuiteService : public Service {
 public:
  // `gateway_service`: signing name of the development stage ("/beta").
  explicit TestSuiteService(std::string gateway_service) : gateway_service_(std::move(gateway_service)) {}

  std::string Name() const override { return "testsuite"; }
  std::optional<Route> Match(const EmuRequest& request) const override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;
  void Reset() override;

 private:
  base::Status AddReply(const nlohmann::json& entry);

  std::string gateway_service_;
  mutable std::mutex mu_;
  // {"operation", "query" (optional object of texts), "status", "body" | "bodyText", "headers"};
  // the last entry that matches a call answers it.
  std::vector<nlohmann::json> replies_;
};

}  // namespace emulator
