/*
 * Lazily creates and caches the runner's shared components. Each getter takes the one mutex,
 * builds its component on the first call and returns the cached pointer afterwards. Components are
 * wired from whatever others are cached at that moment: the early-exit manager from the task
 * manager and server, the scheduler from the device manager, executor, task manager, server and
 * early-exit manager, and the signal handler from the scheduler and early-exit manager. A
 * component built before one it uses keeps the null or placeholder it captured, since nothing is
 * rebuilt once cached.
 */
#include "vetra/command/service_manager.h"

#include "vetra/command/progress.h"
#include "vetra/config/config.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/lifecycle/early_exit.h"
#include "vetra/lifecycle/signal_handler.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/server/server.h"
#include "vetra/server/server_config.h"
#include "vetra/suite/suite_manager.h"
#include "vetra/testrun/tracker.h"

namespace command {

// One progress object is created here and shared by the counting executor and scheduler wrappers.
ServiceManager::ServiceManager(std::shared_ptr<config::Config> config, std::shared_ptr<metrics::MetricClient> metrics,
                               lifecycle::Execution* execution)
    : config_(std::move(config)),
      metrics_(std::move(metrics)),
      execution_(execution),
      progress_(std::make_shared<command::Progress>()) {}

// A failed build is returned without caching anything, so a later call tries again.
base::Result<std::shared_ptr<device::Manager>> ServiceManager::DeviceManagerInstance() {
  std::lock_guard lock(mu_);
  if (!deviceManager_) {
    auto m = device::LocalDeviceManagerInstance(*config_);
    if (!m) return base::Err(m.error());
    deviceManager_ = *m;
  }
  return deviceManager_;
}

base::Result<std::shared_ptr<suite::SuiteManager>> ServiceManager::SuiteManagerInstance() {
  std::lock_guard lock(mu_);
  if (!suiteManager_) {
    auto m = suite::NewSuiteManager(config_->TestPath);
    if (!m) return base::Err(m.error());
    suiteManager_ = *m;
  }
  return suiteManager_;
}

// Pointers handed out earlier still refer to the replaced manager.
void ServiceManager::SetSuiteManager(std::shared_ptr<suite::SuiteManager> manager) {
  std::lock_guard lock(mu_);
  suiteManager_ = std::move(manager);
}

// Only the first call uses tracker; later calls return the cached manager and ignore it. The
// getters read fields directly instead of calling each other, since a second lock on the same
// mutex would deadlock.
std::shared_ptr<lifecycle::EarlyExitManager> ServiceManager::EarlyExitManagerInstance(
    std::shared_ptr<testrun::TestRunTracker> tracker) {
  std::lock_guard lock(mu_);
  if (!earlyExit_) {
    lifecycle::EarlyExitTargets t;
    if (tracker) t.stopAllTestRuns = [tracker] { tracker->SetShouldAllTestRunsStop(); };
    // The task manager and server are read as they are now; each target is set only when its
    // source exists.
    if (auto tm = taskManager_) {
      t.cancelAllTasks = [tm](std::chrono::seconds limit) { return tm->CancelTasks(limit); };
      t.waitForResults = [tm](std::chrono::seconds limit) { return tm->WaitForRecordedRuns(limit); };
    }
    if (auto srv = server_) t.stopListening = [srv] { return srv->StopListening(); };
    earlyExit_ = lifecycle::NewEarlyExitManager(std::move(t), metrics_, execution_);
  }
  return earlyExit_;
}

std::shared_ptr<executor::Executor> ServiceManager::ExecutorInstance() {
  std::lock_guard lock(mu_);
  if (!executor_) {
    executor::ExecutorOptions options;
    auto config = config_;
    // The config callback returns the captured pointer and never reports an error.
    options.config = [config]() -> base::Result<std::shared_ptr<config::Config>> { return config; };
    options.execution = execution_;
    executor_ = CountingExecutor(executor::NewExecutor(metrics_, std::move(options)), progress_);
  }
  return executor_;
}

std::shared_ptr<scheduler::Scheduler> ServiceManager::SchedulerInstance(
    std::shared_ptr<testrun::TestRunTracker> tracker) {
  std::lock_guard lock(mu_);
  if (!scheduler_) {
    scheduler::ServerNetwork network;
    // Port and secret are read through the server each time they are asked for; without a server
    // the scheduler sees port 0 and an empty secret.
    if (auto srv = server_) {
      network.ListeningPort = [srv] { return srv->Config()->ListeningPort(); };
      network.Secret = [srv] { return srv->Config()->Secret(); };
    } else {
      network.ListeningPort = [] { return 0; };
      network.Secret = [] { return std::string(); };
    }
    scheduler::SchedulerOptions options;
    options.execution = execution_;
    scheduler_ = CountingScheduler(scheduler::NewScheduler(deviceManager_, executor_, taskManager_, std::move(network),
                                                           std::move(tracker), earlyExit_, options),
                                   progress_);
  }
  return scheduler_;
}

std::shared_ptr<server::VETRAServer> ServiceManager::ServerInstance(
    std::shared_ptr<device::DeviceConnections> connections, std::shared_ptr<testrun::TestRunTracker> tracker,
    std::shared_ptr<const vetracontext::Context> debugContext, std::shared_ptr<base::log::Logger> fileLogger,
    std::shared_ptr<base::log::Logger> consoleLogger) {
  std::lock_guard lock(mu_);
  // All arguments are used only on the first call; without a config, default server settings are
  // used.
  if (!server_) {
    auto cfg = server::NewServerConfig(std::move(consoleLogger), std::move(fileLogger), std::move(tracker),
                                       std::move(connections), std::move(debugContext));
    server_ = server::NewVETRAServer(std::move(cfg), config_ ? config_->Server : config::ServerSettings{});
  }
  return server_;
}

std::shared_ptr<lifecycle::SignalHandler> ServiceManager::SignalHandlerInstance() {
  std::lock_guard lock(mu_);
  if (!signalHandler_) {
    auto sched = scheduler_;
    std::function<void()> stop;
    // Stopping is wired only if the scheduler already exists; otherwise an empty function is
    // passed.
    if (sched) stop = [sched] { sched->StopScheduling(); };
    signalHandler_ = lifecycle::NewSignalHandler(std::move(stop), earlyExit_);
  }
  return signalHandler_;
}

std::shared_ptr<task::TaskManager> ServiceManager::TaskManagerInstance() {
  std::lock_guard lock(mu_);
  // The task manager depends on nothing. It must exist before the early-exit manager and scheduler
  // are built for them to use it.
  if (!taskManager_) taskManager_ = task::NewTaskManager();
  return taskManager_;
}

}  // namespace command
