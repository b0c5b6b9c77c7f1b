// The route table of the local API: each endpoint under "/<operation>/v<version>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vetra/server/handler.h"

namespace server {

class ServerConfig;

struct VersionedHandler {
  std::string OperationName;
  int ApiVersion = 1;
  std::shared_ptr<HttpHandler> Handler;

  // "/executeOnHost/v1"
  std::string Endpoint() const;
  void ServeHTTP(ResponseWriter& w, const HttpRequest& r) const { Handler->ServeHTTP(w, r); }
};

// The eight endpoints, in this order: executeOnHost, executeOnDevice, getContextValue,
// getDeviceList, copyToDevice, readFromDevice, sendResult, pollForNotifications.
std::vector<VersionedHandler> MakeHandlers(const std::shared_ptr<ServerConfig>& config);

}  // namespace server
