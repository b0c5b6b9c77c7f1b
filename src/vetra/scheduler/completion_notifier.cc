#include "vetra/scheduler/completion_notifier.h"

#include <thread>

#include "vetra/lifecycle/recover_panic.h"

namespace scheduler {

void CompletionNotifier::AddCompletionListener(CompletionFunc callback) {
  std::lock_guard l(lock_);
  CompletionListeners.push_back(std::move(callback));
}

void CompletionNotifier::NotifyCompleted() {
  std::vector<CompletionFunc> listeners;
  {
    std::lock_guard l(lock_);
    listeners = CompletionListeners;
  }
  for (auto& listener : listeners)
    std::thread([listener] { lifecycle::RunGuarded(nullptr, nullptr, listener); }).detach();
}

}  // namespace scheduler
