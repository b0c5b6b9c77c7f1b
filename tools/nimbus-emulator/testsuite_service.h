// The cloud test-suite service: four signed GET operations whose replies come from a table
// set through /_emu/testsuite/replies, optionally per query value; without a matching entry
// the installed suite is current and supported and the runner is the latest.
#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service.h"

namespace emulator {

class TestSuiteService : public Service {
 public:
  // `gateway_service`: signing name of the development stage ("/beta"); `vetra_version`: the
  // latest runner version answered when no entry says otherwise.
  TestSuiteService(std::string gateway_service, std::string vetra_version)
      : gateway_service_(std::move(gateway_service)), vetra_version_(std::move(vetra_version)) {}

  std::string Name() const override { return "testsuite"; }
  std::optional<Route> Match(const EmuRequest& request) const override;
  EmuResponse Serve(const Route& route, const EmuRequest& request, const CallContext& context) override;
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;
  nlohmann::json SaveState() const override;
  base::Status LoadState(const nlohmann::json& state) override;
  void Reset() override;

 private:
  base::Status AddReply(const nlohmann::json& entry);
  EmuResponse DefaultReply(const std::string& operation, const std::map<std::string, std::string>& query) const;

  std::string gateway_service_;
  std::string vetra_version_;
  mutable std::mutex mu_;
  // {"operation", "query" (optional object of texts), "status", "body" | "bodyText", "headers"};
  // the last entry that matches a call answers it.
  std::vector<nlohmann::json> replies_;
};

}  // namespace emulator
