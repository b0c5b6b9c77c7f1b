/*
 * Builds the program's concrete runtime pieces. The Execution gets an instance guard backed by a
 * named lock, a factory for its execution database and a group watchdog. The metrics client is
 * made from the configured credentials. The shutdown step closes every store instance.
 */
#include "vetra/app/runtime.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/path.h"
#include "platform/group_watchdog.h"
#include "platform/named_lock.h"
#include "vetra/config/config.h"
#include "vetra/lifecycle/execution.h"
#include "nimbus/credentials.h"
#include "vetra/metrics/client.h"
#include "vetra/metrics/metric.h"
#include "vetra/store/db_manager.h"
#include "vetra/store/execution_db.h"

namespace app {

namespace {

// Adapts a platform::NamedLock to the InstanceGuard interface; the lock is created on the first
// TryLock and kept for later calls and for Unlock.
class NamedLockGuard : public lifecycle::InstanceGuard {
 public:
  explicit NamedLockGuard(std::string key) : key_(std::move(key)) {}
  std::string Key() const override { return key_; }
  LockResult TryLock(base::Error* error) override {
    if (!lock_) {
      auto l = platform::NewNamedLock(key_);
      if (!l) {
        *error = l.error();
        return LockResult::kFailed;
      }
      lock_ = std::move(*l);
    }
    auto r = lock_->TryLock();
    if (!r) {
      *error = r.error();
      return LockResult::kFailed;
    }
    // A lock that is taken gives kLocked and a lock held elsewhere gives kAlreadyRunning; a
    // creation or lock error gives kFailed with `error` filled in.
    return *r ? LockResult::kLocked : LockResult::kAlreadyRunning;
  }
  base::Status Unlock() override {
    // Calling Unlock before any TryLock has created the lock is reported as an error, not ignored.
    if (!lock_) return base::Err("single process guard is not held");
    return lock_->Unlock();
  }

 private:
  std::string key_;
  std::unique_ptr<platform::NamedLock> lock_;
};

}  // namespace

std::unique_ptr<lifecycle::Execution> NewExecution() {
  auto install = base::path::InstallDir();
  if (!install) {
    std::fprintf(stderr, "cannot determine the installation folder: %s\n", install.error().message().c_str());
    std::abort();
  }
  // The guard key comes from the installation folder through GuardKeyFor, and the factory opens an
  // execution database in whatever folder the Execution passes it.
  auto execution = std::make_unique<lifecycle::Execution>(
      std::make_unique<NamedLockGuard>(lifecycle::GuardKeyFor(*install)),
      [](const std::string& dir) { return store::NewExecutionDatabase(dir); },
      "../internal/db");
  execution->SetGroupWatchdog(std::make_shared<platform::GroupWatchdog>());
  return execution;
}

std::shared_ptr<metrics::MetricClient> MakeMetricsClient(const config::Config& config) {
  auto creds = nimbus::GetNimbusCredentials(config.AuthMethod(), config.AuthProfile());
  if (!creds) {
    base::log::Console()->Error("Unable to get Nimbus creds", {{"error", creds.error()}});
    // Missing credentials do not stop the program: callers get a NoOpMetrics client instead of
    // none.
    return std::make_shared<metrics::NoOpMetrics>();
  }
  auto logger = base::log::GetOrConsole(base::log::kMetricsLog);
  logger->SetLevel(base::log::Level::kDebug);
  return metrics::GetMetricsClient(*creds, logger);
}

void CloseDatabases() {
  for (auto& instance : store::GetInstances()) {
    // Every instance is closed even when an earlier one fails; failures are only logged.
    if (auto s = instance->Kill(false); !s)
      base::log::Console()->Error("Failed to close internal database", {{"error", s.error()}});
  }
}

}  // namespace app
