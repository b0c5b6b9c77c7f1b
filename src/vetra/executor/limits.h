// The time limits of one test-case launch: past the soft limit the run counts as timed out
// (the program is told its limit and should clean up), at the hard limit its group is killed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "vetra/executor/workers.h"

namespace platform {
class Process;
}

namespace executor {

class TestCaseContextHandler {
 public:
  // `soft` of zero or less means no limit at all. The hard limit is soft + cleanup;
  // `onHardLimit` runs on the watcher thread right after the kill.
  TestCaseContextHandler(std::chrono::nanoseconds soft, std::chrono::nanoseconds cleanup,
                         std::function<void()> onHardLimit);
  ~TestCaseContextHandler();
  TestCaseContextHandler(const TestCaseContextHandler&) = delete;
  TestCaseContextHandler& operator=(const TestCaseContextHandler&) = delete;

  // The process the hard limit kills; one that arrives after the limit is killed at once.
  void SetProcess(std::shared_ptr<platform::Process> process);
  bool TimedOut() const;
  bool HardLimitPassed() const;
  // Ends the watcher; every way out of a launch calls it. Idempotent.
  void Cancel();

 private:
  void Watch();

  const std::chrono::steady_clock::time_point start_;
  const std::chrono::nanoseconds soft_, cleanup_;
  std::function<void()> onHardLimit_;
  mutable base::Mutex mu_;
  base::CondVar cv_;
  bool cancelled_ GUARDED_BY(mu_) = false;
  bool timedOut_ GUARDED_BY(mu_) = false;
  bool hardPassed_ GUARDED_BY(mu_) = false;
  std::shared_ptr<platform::Process> process_ GUARDED_BY(mu_);
  // The watcher runs as a job of the shared workers while the limit is set.
  bool watching_ = false;
  Done watcherDone_;
  std::thread::id watcherThread_ GUARDED_BY(mu_);
};

}  // namespace executor
