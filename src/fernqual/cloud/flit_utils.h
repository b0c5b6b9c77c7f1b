// The Flit helpers: a function from a code archive, its published versions, and deletion.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "nimbus/flit.h"

namespace fernqual::cloud {

// A published function version; Version is the published number with ".0.0" ("3.0.0"), the
// form a component version needs.
struct Flit {
  std::string FunctionName{};
  std::string FunctionZid{};
  std::string Version{};
};

class FlitUtilsClient {
 public:
  // Without a client every operation fails with "... service client has not been initialized".
  explicit FlitUtilsClient(std::optional<nimbus::flit::Client> client) : client_(std::move(client)) {}

  // Creates and publishes the function; returns its ZID.
  base::Result<std::string> CreateFlitFunction(const std::string& zip, const std::string& name,
                                               const std::string& role_zid, const std::string& handler,
                                               const std::string& runtime) const;
  base::Status DeleteFunction(const std::string& name) const;
  base::Result<Flit> PublishFlitVersion(const std::string& name) const;

 private:
  base::Result<const nimbus::flit::Client*> Client() const;

  std::optional<nimbus::flit::Client> client_;
};

// The helper on its own session, with credentials from the environment only.
base::Result<FlitUtilsClient> NewFlitUtilsClient();

}  // namespace fernqual::cloud
