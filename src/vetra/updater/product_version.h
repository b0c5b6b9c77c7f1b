// The version of the product under test, learned by running the suite's own probe program
// ("vetraprobe*" in the suite folder) and taking its trimmed standard output.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/config/config.h"

namespace updater {

// The error text for suites without a probe, or of products the update does not know.
inline constexpr const char* kProductNotSupported = "ProductNotSupportedByAutomaticUpdates";

class ProductVersionReader {
 public:
  virtual ~ProductVersionReader() = default;
  virtual base::Result<std::string> GetProductVersion(const std::string& suiteId, const std::string& suiteVersion,
                                                      const std::string& poolId, const std::string& userDataFile,
                                                      const config::Config& config) = 0;
};

struct ProbeSettings {
  // A probe still running after this long is killed and counts as failed.
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  std::string hostOs;  // empty: the detected host OS ("linux")
};

std::shared_ptr<ProductVersionReader> NewProductVersionReader(ProbeSettings settings = {});

}  // namespace updater
