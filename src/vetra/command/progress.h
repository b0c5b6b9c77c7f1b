// Progress of a suite run for the live status line on a terminal: runs scheduled, running,
// done and failed, counted by thin wrappers around the scheduler and the executor.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace executor {
class Executor;
}
namespace scheduler {
class Scheduler;
}

namespace command {

struct Progress {
  std::atomic<int> total{0}, running{0}, done{0}, failed{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // "[3/10 done] running: 2  failures: 1  elapsed: 1m5s"
  std::string Render() const;
};

std::shared_ptr<scheduler::Scheduler> CountingScheduler(std::shared_ptr<scheduler::Scheduler> inner,
                                                        std::shared_ptr<Progress> progress);
std::shared_ptr<executor::Executor> CountingExecutor(std::shared_ptr<executor::Executor> inner,
                                                     std::shared_ptr<Progress> progress);

// Shows the progress below the console output while standard output is a terminal; never
// written to a log or to a file or pipe. Stops on destruction.
class StatusLine {
 public:
  explicit StatusLine(std::shared_ptr<Progress> progress);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

 private:
  struct Ticker;
  std::unique_ptr<Ticker> ticker_;
};

}  // namespace command
