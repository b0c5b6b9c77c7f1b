/*
 * Builds the local API's route table, binding each operation name at version 1 to a handler made
 * from the shared server config. Endpoint turns a name and version into the path the server routes
 * on.
 */
#include "vetra/server/routes.h"

#include "base/format.h"
#include "vetra/server/handlers/handlers.h"

namespace server {

// For example, "sendResult" at version 1 gives "/sendResult/v1". The server keys its router by
// this string, so two entries with the same endpoint would leave only the later one.
std::string VersionedHandler::Endpoint() const { return base::Sprintf("/%v/v%d", OperationName, ApiVersion); }

std::vector<VersionedHandler> MakeHandlers(const std::shared_ptr<ServerConfig>& config) {
  return {
      {"executeOnHost", 1, NewExecuteOnHostHandler(config)},
      {"executeOnDevice", 1, NewExecuteOnDeviceHandler(config)},
      {"getContextValue", 1, NewGetContextValueHandler(config)},
      {"getDeviceList", 1, NewGetDeviceListHandler(config)},
      {"copyToDevice", 1, NewCopyToDeviceHandler(config)},
      {"readFromDevice", 1, NewReadFromDeviceHandler(config)},
      {"sendResult", 1, NewSendResultHandler(config)},
      {"pollForNotifications", 1, NewPollForNotificationsHandler(config)},
  };
}

}  // namespace server
