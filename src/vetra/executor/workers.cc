#include "vetra/executor/workers.h"

#include <deque>
#include <utility>

#include "base/mutex.h"
#include "platform/thread.h"

namespace executor {

struct Workers::State {
  explicit State(std::chrono::nanoseconds t) : idleTimeout(t) {}
  const std::chrono::nanoseconds idleTimeout;
  base::Mutex mu;
  base::CondVar ready;
  std::deque<std::pair<std::string, std::function<void()>>> jobs GUARDED_BY(mu);
  size_t idle GUARDED_BY(mu) = 0;
  size_t size GUARDED_BY(mu) = 0;
};

void Workers::Work(const std::shared_ptr<State>& s) {
  base::MutexLock l(s->mu);
  for (;;) {
    if (!s->jobs.empty()) {
      auto [name, job] = std::move(s->jobs.front());
      s->jobs.pop_front();
      l.Unlock();
      platform::RunThreadBody(name, job);
      job = nullptr;  // what the job holds goes before the worker waits again
      l.Lock();
      continue;
    }
    ++s->idle;
    const bool got = s->ready.WaitFor(s->mu, s->idleTimeout, [&] {
      s->mu.AssertHeld();
      return !s->jobs.empty();
    });
    --s->idle;
    if (!got) {
      --s->size;
      return;
    }
  }
}

Workers::Workers(std::chrono::nanoseconds idleTimeout) : state_(std::make_shared<State>(idleTimeout)) {}

Workers::~Workers() = default;

void Workers::Run(std::string name, std::function<void()> job) {
  auto s = state_;
  base::MutexLock l(s->mu);
  s->jobs.emplace_back(std::move(name), std::move(job));
  // Every waiting job needs a worker of its own: wake an idle one if there are enough.
  if (s->jobs.size() <= s->idle) {
    s->ready.NotifyOne();
    return;
  }
  ++s->size;
  l.Unlock();
  try {
    platform::StartDetachedThread("worker", [s] { Work(s); });
  } catch (...) {
    // No thread could be made: the job waits for the next free worker, the caller learns why.
    base::MutexLock again(s->mu);
    --s->size;
    throw;
  }
}

size_t Workers::Size() const {
  base::MutexLock l(state_->mu);
  return state_->size;
}

Workers& SharedWorkers() {
  static Workers* w = new Workers;  // outlives every run
  return *w;
}

struct Done::State {
  base::Mutex mu;
  base::CondVar cv;
  bool done GUARDED_BY(mu) = false;
};

Done::Done() : state_(std::make_shared<State>()) {}

void Done::Set() {
  auto s = state_;  // the waiter may return and destroy this object as soon as it sees done
  base::MutexLock l(s->mu);
  s->done = true;
  s->cv.NotifyAll();
}

void Done::Wait() {
  base::MutexLock l(state_->mu);
  state_->cv.Wait(state_->mu, [&] {
    state_->mu.AssertHeld();
    return state_->done;
  });
}

}  // namespace executor
