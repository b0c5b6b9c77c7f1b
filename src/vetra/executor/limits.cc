/*
 * Runs one watcher job per launch that has a positive soft limit. At the soft deadline it marks
 * the run timed out; at soft plus cleanup it kills the set process and calls onHardLimit. Cancel
 * wakes it early at either wait. For example, soft 200 ms with cleanup 300 ms marks the time-out
 * at 200 ms and kills at 500 ms.
 */
#include "vetra/executor/limits.h"

#include "platform/process.h"

namespace executor {

TestCaseContextHandler::TestCaseContextHandler(std::chrono::nanoseconds soft, std::chrono::nanoseconds cleanup,
                                               std::function<void()> onHardLimit)
    : start_(std::chrono::steady_clock::now()), soft_(soft), cleanup_(cleanup), onHardLimit_(std::move(onHardLimit)) {
  if (soft_ > std::chrono::nanoseconds(0)) {
    watching_ = true;
    // The job uses `this`, which is why the destructor's Cancel waits on watcherDone_ before the
    // object goes away.
    SharedWorkers().Run("time-limits", [this, done = watcherDone_]() mutable {
      Watch();
      done.Set();
    });
  }
}

TestCaseContextHandler::~TestCaseContextHandler() { Cancel(); }

void TestCaseContextHandler::Watch() {
  base::MutexLock l(mu_);
  watcherThread_ = std::this_thread::get_id();
  auto cancelled = [&] {
    mu_.AssertHeld();
    return cancelled_;
  };
  // A true return means Cancel came first, so no flag is set.
  if (cv_.WaitUntil(mu_, start_ + soft_, cancelled)) return;
  timedOut_ = true;
  if (cv_.WaitUntil(mu_, start_ + soft_ + cleanup_, cancelled)) return;
  hardPassed_ = true;
  auto process = process_;
  // The lock is dropped before Kill and onHardLimit because the callback may call Cancel, which
  // takes mu_.
  l.Unlock();
  if (process) (void)process->Kill();
  if (onHardLimit_) onHardLimit_();
}

void TestCaseContextHandler::SetProcess(std::shared_ptr<platform::Process> process) {
  base::MutexLock l(mu_);
  process_ = process;
  bool late = hardPassed_;
  l.Unlock();
  // A process set after the hard deadline is killed here, since Watch has already finished.
  if (late && process) (void)process->Kill();
}

bool TestCaseContextHandler::TimedOut() const {
  base::MutexLock l(mu_);
  return timedOut_;
}

bool TestCaseContextHandler::HardLimitPassed() const {
  base::MutexLock l(mu_);
  return hardPassed_;
}

void TestCaseContextHandler::Cancel() {
  bool onWatcher;
  {
    base::MutexLock l(mu_);
    cancelled_ = true;
    process_.reset();
    // Called by onHardLimit on the watcher itself; on a worker that ran the watcher before,
    // the watcher has ended already.
    onWatcher = watcherThread_ == std::this_thread::get_id();
  }
  cv_.NotifyAll();
  // Waiting from the watcher thread would never end, because watcherDone_ is set only after Watch
  // returns.
  if (watching_ && !onWatcher) watcherDone_.Wait();
}

}  // namespace executor
