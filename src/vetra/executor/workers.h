// Threads kept for reuse by the runs: a job goes to an idle worker, or to a new one when none
// is idle, so jobs never wait for one another and a run starts no thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace executor {

class Workers {
 public:
  // A worker left idle for `idleTimeout` ends.
  explicit Workers(std::chrono::nanoseconds idleTimeout = std::chrono::seconds(10));
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `job` on a worker named `name`, under the panic guard as platform::StartThread runs
  // a thread's body. The job must not outlive what it uses: see Wait.
  void Run(std::string name, std::function<void()> job);

  // Workers alive now, idle or busy.
  size_t Size() const;

 private:
  struct State;
  static void Work(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive this object
};

// The process-wide workers of the scheduler and the executor.
Workers& SharedWorkers();

// A job's end, for the one who waits for it (a join without a thread of its own).
class Done {
 public:
  Done();
  void Set();   // called once, by the job, as its last step
  void Wait();  // returns once Set has been called

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace executor
