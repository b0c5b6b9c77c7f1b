/*
 * Tracks run progress with a scheduler wrapper and an executor wrapper that update shared Progress
 * counters. When stdout is a terminal, a StatusLine renders those counters and a background thread
 * redraws them each second until its destructor stops it.
 */
#include "vetra/command/progress.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "platform/thread.h"
#include "vetra/executor/executor.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task.h"
#include "vetra/testrun/testrun.h"

namespace command {

// Reads each counter once; elapsed time is in whole seconds since start.
std::string Progress::Render() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  return base::Sprintf("[%d/%d done] running: %d  failures: %d  elapsed: %s", done.load(), total.load(),
                       running.load(), failed.load(), base::DurationString(elapsed));
}

namespace {

class countingScheduler : public scheduler::Scheduler {
 public:
  countingScheduler(std::shared_ptr<scheduler::Scheduler> inner, std::shared_ptr<Progress> p)
      : inner_(std::move(inner)), p_(std::move(p)) {}
  // Adds the task's non-skipped test cases to the total before handing the task on, so the total
  // grows as tasks are scheduled.
  void ScheduleTask(std::shared_ptr<task::TestTask> t) override {
    int n = 0;
    for (const auto& tc : t->TestCases())
      if (!t->IsSkipped(*tc)) ++n;
    p_->total += n;
    inner_->ScheduleTask(std::move(t));
  }
  void StopScheduling() override { inner_->StopScheduling(); }

 private:
  std::shared_ptr<scheduler::Scheduler> inner_;
  std::shared_ptr<Progress> p_;
};

class countingExecutor : public executor::Executor {
 public:
  countingExecutor(std::shared_ptr<executor::Executor> inner, std::shared_ptr<Progress> p)
      : inner_(std::move(inner)), p_(std::move(p)) {}
  // Running is raised only for the inner call. Done then counts the call whatever its status, and
  // failed counts it when a report exists with a result other than passed or skipped.
  base::Status Execute(const std::shared_ptr<testrun::Testrun>& run, bool checkVersion) override {
    ++p_->running;
    auto st = inner_->Execute(run, checkVersion);
    --p_->running;
    ++p_->done;
    auto report = run->Report();
    if (report && report->Result != testrun::ExecutionResult::kPassed &&
        report->Result != testrun::ExecutionResult::kSkipped)
      ++p_->failed;
    return st;
  }
  std::shared_ptr<metrics::MetricClient> Metrics() override { return inner_->Metrics(); }
  void StopExecution() override { inner_->StopExecution(); }
  bool IsLocked() const override { return inner_->IsLocked(); }

 private:
  std::shared_ptr<executor::Executor> inner_;
  std::shared_ptr<Progress> p_;
};

}  // namespace

std::shared_ptr<scheduler::Scheduler> CountingScheduler(std::shared_ptr<scheduler::Scheduler> inner,
                                                        std::shared_ptr<Progress> progress) {
  return std::make_shared<countingScheduler>(std::move(inner), std::move(progress));
}

std::shared_ptr<executor::Executor> CountingExecutor(std::shared_ptr<executor::Executor> inner,
                                                     std::shared_ptr<Progress> progress) {
  return std::make_shared<countingExecutor>(std::move(inner), std::move(progress));
}

struct StatusLine::Ticker {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

// Without a terminal on stdout, no ticker is made and the destructor does nothing.
StatusLine::StatusLine(std::shared_ptr<Progress> progress) {
  if (!::isatty(1)) return;
  ticker_ = std::make_unique<Ticker>();
  // The callback holds its own reference to progress, which keeps it alive while the status line
  // is set.
  base::log::SetStdoutStatusLine([progress] { return progress->Render(); });
  Ticker* t = ticker_.get();
  t->thread = platform::StartThread("status-line", [t] {
    // Wakes each second to redraw; the predicate ends the loop once stop is set, including on an
    // early wake.
    std::unique_lock l(t->mu);
    while (!t->cv.wait_for(l, std::chrono::seconds(1), [t] { return t->stop; })) base::log::RedrawStdoutStatusLine();
  });
}

StatusLine::~StatusLine() {
  if (!ticker_) return;
  {
    std::lock_guard l(ticker_->mu);
    // Stop is set under the lock, so the waiting thread cannot miss it between its check and its
    // wait.
    ticker_->stop = true;
  }
  ticker_->cv.notify_all();
  ticker_->thread.join();
  // Cleared only after the thread has joined, so no redraw can follow.
  base::log::SetStdoutStatusLine(nullptr);
}

}  // namespace command
