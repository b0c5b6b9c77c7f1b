// The completion callbacks of a command: registered in order, all started at once when the
// command completes, without waiting for them.
#pragma once

#include <functional>
#include <vector>

#include "base/mutex.h"

namespace scheduler {

using CompletionFunc = std::function<void()>;

class CompletionNotifier {
 public:
  void AddCompletionListener(CompletionFunc callback);
  // Starts every listener on a thread of its own, in registration order, and returns.
  void NotifyCompleted();

 private:
  base::Mutex lock_;
  std::vector<CompletionFunc> CompletionListeners GUARDED_BY(lock_);
};

}  // namespace scheduler
