// The runner's local HTTP server: listens on 127.0.0.1 only and serves the route table, one
// thread per connection so that a long device call never delays another request. Bodies,
// the number of connections and the time a request may take to arrive are bounded.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "vetra/config/config.h"
#include "vetra/server/routes.h"
#include "vetra/server/server_config.h"

namespace server {

class VETRAServer {
 public:
  virtual ~VETRAServer() = default;
  virtual std::shared_ptr<ServerConfig> Config() const = 0;
  // Listens on 127.0.0.1:<port> (0: a free port), stores the bound port in the
  // configuration and starts serving. Nothing happens while already listening.
  virtual base::Status StartListening(int port) = 0;
  // Closes the listener; requests in progress are not waited for. Nothing happens while
  // not listening.
  virtual base::Status StopListening() = 0;
};

// The server with the eight endpoints of MakeHandlers.
std::shared_ptr<VETRAServer> NewVETRAServer(std::shared_ptr<ServerConfig> config,
                                            config::ServerSettings limits = {});
// The server with a route table of the caller's choosing.
std::shared_ptr<VETRAServer> NewVETRAServerWithRoutes(std::shared_ptr<ServerConfig> config,
                                                      std::vector<VersionedHandler> routes,
                                                      config::ServerSettings limits = {});

}  // namespace server
