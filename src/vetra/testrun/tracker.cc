/*
 * Keeps the live test runs in a map keyed by unique id and calls registered hooks when a run is
 * stored or deleted. The map and the hook lists each have their own mutex. Hooks are copied out
 * and called with neither lock held, so a hook can fetch the run through GetTestRun. Storing
 * inserts first and then runs the start hooks. Deleting runs the end hooks while the run is still
 * stored, then erases it.
 */
#include "vetra/testrun/tracker.h"

#include "base/format.h"

namespace testrun {

namespace {

class testRunTracker : public TestRunTracker {
 public:
  explicit testRunTracker(std::shared_ptr<base::log::Logger> logger) : logger_(std::move(logger)) {}

  // The first failing start hook's status is returned and later hooks are skipped, but the run
  // stays stored.
  base::Status StoreTestRun(const std::string& uniqueId, std::shared_ptr<Testrun> run) override {
    {
      std::lock_guard l(mu_);
      // A duplicate id is rejected, and the run already stored is kept.
      if (runs_.count(uniqueId)) return base::Err(base::Sprintf("a test run already exists with unique id '%s'", uniqueId));
      runs_[uniqueId] = std::move(run);
    }
    // Hooks run without the map lock: they look the run up themselves.
    for (const auto& hook : Hooks(startHooks_))
      if (auto s = hook(uniqueId); !s) return s;
    return base::Ok();
  }

  base::Result<std::shared_ptr<Testrun>> GetTestRun(const std::string& uniqueId) override {
    std::lock_guard l(mu_);
    auto it = runs_.find(uniqueId);
    if (it == runs_.end()) {
      auto e = base::Errorf("there is no stored test run with unique id '%s'", uniqueId);
      // Every miss is logged here as well as returned.
      if (logger_) logger_->Error(e.message());
      return base::Err(e);
    }
    return it->second;
  }

  base::Status DeleteTestRun(const std::string& uniqueId) override {
    {
      std::lock_guard l(mu_);
      if (!runs_.count(uniqueId))
        return base::Err(base::Sprintf("there is no stored test run with unique id '%s'", uniqueId));
    }
    // End hooks run before the erase so they can still fetch the run; if one fails, the run is not
    // erased.
    for (const auto& hook : Hooks(endHooks_))
      if (auto s = hook(uniqueId); !s) return s;
    std::lock_guard l(mu_);
    runs_.erase(uniqueId);
    return base::Ok();
  }

  void RegisterTestRunStartHook(TestRunEventHandler hook, bool suppressErrors) override {
    Register(startHooks_, std::move(hook), suppressErrors);
  }
  void RegisterTestRunEndHook(TestRunEventHandler hook, bool suppressErrors) override {
    Register(endHooks_, std::move(hook), suppressErrors);
  }

  // One-way flag: nothing here clears it.
  void SetShouldAllTestRunsStop() override { stopAll_.store(true); }
  bool ShouldAllTestRunsStop() const override { return stopAll_.load(); }

 private:
  void Register(std::vector<TestRunEventHandler>& list, TestRunEventHandler hook, bool suppressErrors) {
    // A suppressed hook logs its error and reports success, so it can never stop a store or a
    // delete.
    if (suppressErrors) {
      auto logger = logger_;
      hook = [hook = std::move(hook), logger](const std::string& id) -> base::Status {
        if (auto s = hook(id); !s && logger) logger->Error(s.error().message());
        return base::Ok();
      };
    }
    std::lock_guard l(hooksMu_);
    list.push_back(std::move(hook));
  }
  // Returns a copy, so the hooks run outside hooksMu_.
  std::vector<TestRunEventHandler> Hooks(const std::vector<TestRunEventHandler>& list) {
    std::lock_guard l(hooksMu_);
    return list;
  }

  std::shared_ptr<base::log::Logger> logger_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Testrun>> runs_;
  std::mutex hooksMu_;
  std::vector<TestRunEventHandler> startHooks_, endHooks_;
  std::atomic<bool> stopAll_{false};
};

}  // namespace

std::shared_ptr<TestRunTracker> NewTestRunTracker(std::shared_ptr<base::log::Logger> logger) {
  return std::make_shared<testRunTracker>(std::move(logger));
}

}  // namespace testrun
