// The Execution: the record of one runner process in the execution database, guarded
// against a second runner of the same installation, kept alive by a heartbeat, stopped with
// a final state, and the grooming that reports earlier executions that died or panicked
// (after ending the test-case process groups they left running).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "vetra/store/execution_db.h"

namespace metrics {
class MetricClient;
}
namespace platform {
class GroupWatchdog;
}

namespace lifecycle {

class GroupRecorder;

using store::ExecutionDatabase;
using store::ExecutionFields;

// The cross-process single-instance guard.
class InstanceGuard {
 public:
  enum class LockResult { kLocked, kAlreadyRunning, kFailed };
  virtual ~InstanceGuard() = default;
  virtual std::string Key() const = 0;
  virtual LockResult TryLock(base::Error* error) = 0;
  virtual base::Status Unlock() = 0;
};

// "VETRA_" + MD5 hex of the installation folder.
std::string GuardKeyFor(const std::string& installDir);

inline constexpr const char* kStateInitialized = "initialized";
inline constexpr const char* kStateRunning = "running";
inline constexpr const char* kStateStopped = "stopped";
inline constexpr const char* kStatePanicked = "panicked";
inline constexpr const char* kStateInterruptReported = "interruptReported";
inline constexpr const char* kStateCrashReported = "crashReported";
inline constexpr const char* kStatePanicReported = "panicReported";

class Execution {
 public:
  using OpenRecords = std::function<base::Result<std::shared_ptr<ExecutionDatabase>>(const std::string& dir)>;

  Execution(std::unique_ptr<InstanceGuard> guard, OpenRecords open, std::string dbStorageDir,
            std::chrono::milliseconds heartBeatInterval = std::chrono::seconds(5));
  ~Execution();

  base::Status GroomExecutionHistory(metrics::MetricClient& metricsClient);
  const std::string& ID() const { return id_; }
  // Before Start: the watchdog that ends the test-case process groups should this process
  // die (none by default).
  void SetGroupWatchdog(std::shared_ptr<platform::GroupWatchdog> watchdog) { watchdog_ = std::move(watchdog); }
  base::Status Start();
  // Returns the state the execution had before the call.
  std::string Stop(const std::string& finalState, const std::optional<std::string>& stackTrace = std::nullopt);
  std::string State();

 private:
  void HeartbeatLoop();
  // Ends the process groups that execution `id` recorded and left running.
  void EndLeftoverGroups(const std::string& id, const std::string& lastUpdatedMs);

  std::mutex lock_;
  const std::string id_;
  std::string state_ = kStateInitialized;
  std::unique_ptr<InstanceGuard> single_;
  OpenRecords open_;
  std::string dbStorageDir_;
  std::chrono::milliseconds heartBeatInterval_;
  std::shared_ptr<ExecutionDatabase> db_;
  std::shared_ptr<platform::GroupWatchdog> watchdog_;
  std::shared_ptr<GroupRecorder> groups_;  // records test-case process groups while running

  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool timer_stopped_ = false;
  std::thread heartbeat_;
};

}  // namespace lifecycle
