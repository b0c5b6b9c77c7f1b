// The ServiceManager: builds the runner's long-lived components on first request, under one
// mutex, each from the components that exist at that moment (so request order matters).
#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"

namespace config {
struct Config;
}
namespace metrics {
class MetricClient;
}
namespace lifecycle {
class Execution;
}
namespace suite {
class SuiteManager;
}

namespace command {

class ServiceManager {
 public:
  ServiceManager(std::shared_ptr<config::Config> config, std::shared_ptr<metrics::MetricClient> metrics,
                 lifecycle::Execution* execution);

  const std::shared_ptr<config::Config>& Config() const { return config_; }
  const std::shared_ptr<metrics::MetricClient>& Metrics() const { return metrics_; }
  lifecycle::Execution* Execution() const { return execution_; }

  // The suite manager for the configured test path (not kept when building it fails).
  base::Result<std::shared_ptr<suite::SuiteManager>> SuiteManagerInstance();

 private:
  std::mutex mu_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<metrics::MetricClient> metrics_;
  lifecycle::Execution* execution_;
  std::shared_ptr<suite::SuiteManager> suiteManager_;
};

}  // namespace command
