#include "vetra/command/service_manager.h"

#include "vetra/config/config.h"
#include "vetra/suite/suite_manager.h"

namespace command {

ServiceManager::ServiceManager(std::shared_ptr<config::Config> config, std::shared_ptr<metrics::MetricClient> metrics,
                               lifecycle::Execution* execution)
    : config_(std::move(config)), metrics_(std::move(metrics)), execution_(execution) {}

base::Result<std::shared_ptr<suite::SuiteManager>> ServiceManager::SuiteManagerInstance() {
  std::lock_guard lock(mu_);
  if (!suiteManager_) {
    auto m = suite::NewSuiteManager(config_->TestPath);
    if (!m) return base::Err(m.error());
    suiteManager_ = *m;
  }
  return suiteManager_;
}

}  // namespace command
