// Feeds one request body to every endpoint of a debug-mode server (fake devices, no host
// commands run) and checks what the framework promises for any input: exactly one reply, a
// status of the table, a JSON object as body, and the exact 401 envelope; and the body's
// decoding agrees whether it is parsed once or walked for the secret first. Aborts otherwise.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "vetra/server/routes.h"
#include "vetra/server/server_config.h"

namespace server::testing {

class RequestFuzzer {
 public:
  RequestFuzzer();
  void Run(std::string_view body);

 private:
  void Check(const VersionedHandler& route, std::string_view body);

  std::shared_ptr<ServerConfig> config_;
  std::vector<VersionedHandler> routes_;
};

}  // namespace server::testing
