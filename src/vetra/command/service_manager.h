// The ServiceManager: builds the runner's long-lived components on first request, under one
// mutex, each from the components that exist at that moment (so request order matters).
#pragma once

#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/log.h"

namespace config {
struct Config;
}
namespace device {
class DeviceConnections;
class Manager;
}
namespace executor {
class Executor;
}
namespace lifecycle {
class EarlyExitManager;
class Execution;
class SignalHandler;
}
namespace metrics {
class MetricClient;
}
namespace scheduler {
class Scheduler;
}
namespace server {
class VETRAServer;
}
namespace suite {
class SuiteManager;
}
namespace task {
class TaskManager;
}
namespace testrun {
class TestRunTracker;
}
namespace vetracontext {
class Context;
}

namespace command {

struct Progress;

class ServiceManager {
 public:
  ServiceManager(std::shared_ptr<config::Config> config, std::shared_ptr<metrics::MetricClient> metrics,
                 lifecycle::Execution* execution);

  const std::shared_ptr<config::Config>& Config() const { return config_; }
  const std::shared_ptr<metrics::MetricClient>& Metrics() const { return metrics_; }
  lifecycle::Execution* Execution() const { return execution_; }

  // Built from the host configuration; not kept when building fails.
  base::Result<std::shared_ptr<device::Manager>> DeviceManagerInstance();
  base::Result<std::shared_ptr<suite::SuiteManager>> SuiteManagerInstance();
  // Replaces the suite manager (after a suite update changed the installed suites).
  void SetSuiteManager(std::shared_ptr<suite::SuiteManager> manager);
  std::shared_ptr<lifecycle::EarlyExitManager> EarlyExitManagerInstance(
      std::shared_ptr<testrun::TestRunTracker> tracker);
  std::shared_ptr<executor::Executor> ExecutorInstance();
  std::shared_ptr<scheduler::Scheduler> SchedulerInstance(std::shared_ptr<testrun::TestRunTracker> tracker);
  std::shared_ptr<server::VETRAServer> ServerInstance(std::shared_ptr<device::DeviceConnections> connections,
                                                      std::shared_ptr<testrun::TestRunTracker> tracker,
                                                      std::shared_ptr<const vetracontext::Context> debugContext,
                                                      std::shared_ptr<base::log::Logger> fileLogger,
                                                      std::shared_ptr<base::log::Logger> consoleLogger);
  std::shared_ptr<lifecycle::SignalHandler> SignalHandlerInstance();
  std::shared_ptr<task::TaskManager> TaskManagerInstance();
  // Counts of the runs that the scheduler and the executor handle, for the status line.
  const std::shared_ptr<command::Progress>& Progress() const { return progress_; }

 private:
  std::mutex mu_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<metrics::MetricClient> metrics_;
  lifecycle::Execution* execution_;
  std::shared_ptr<device::Manager> deviceManager_;
  std::shared_ptr<suite::SuiteManager> suiteManager_;
  std::shared_ptr<lifecycle::EarlyExitManager> earlyExit_;
  std::shared_ptr<executor::Executor> executor_;
  std::shared_ptr<scheduler::Scheduler> scheduler_;
  std::shared_ptr<server::VETRAServer> server_;
  std::shared_ptr<lifecycle::SignalHandler> signalHandler_;
  std::shared_ptr<task::TaskManager> taskManager_;
  std::shared_ptr<command::Progress> progress_;
};

}  // namespace command
