/*
 * Keeps a mutex-guarded list of callbacks; NotifyCompleted copies it under the lock, then starts
 * each callback on its own detached thread after releasing it.
 */
#include "vetra/scheduler/completion_notifier.h"

#include <thread>

#include "platform/thread.h"

namespace scheduler {

void CompletionNotifier::AddCompletionListener(CompletionFunc callback) {
  base::MutexLock l(lock_);
  CompletionListeners.push_back(std::move(callback));
}

void CompletionNotifier::NotifyCompleted() {
  std::vector<CompletionFunc> listeners;
  {
    base::MutexLock l(lock_);
    listeners = CompletionListeners;
  }
  for (auto& listener : listeners)
    platform::StartDetachedThread("completion", listener);
}

}  // namespace scheduler
