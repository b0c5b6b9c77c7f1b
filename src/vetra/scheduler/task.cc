/*
 * Builds suite tasks and tracks them to completion or cancellation. The constructor takes filtered
 * copies of the suite's test cases and counts the ones not skipped into execCounter_. The
 * scheduler adds runs through AddTestRun and reports finished ones through AddResult, which calls
 * the result sink and counts the run down. When the count reaches zero, AddResult stamps the
 * finish time and puts one value on the completion channel. Cancel marks the task cancelled and
 * uses one thread per running process to wait for it or end it. Status, runs, counter, finish time
 * and sink share lock_.
 */
#include "vetra/scheduler/task.h"

#include <algorithm>
#include <thread>

#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/thread.h"
#include "vetra/config/config.h"
#include "vetra/executor/process_registry.h"
#include "vetra/testrun/testrun.h"

namespace task {

std::string StatusText(ExecutionStatus s) {
  switch (s) {
    case ExecutionStatus::kReady: return "Task is ready to start";
    case ExecutionStatus::kRunning: return "Task is running";
    case ExecutionStatus::kCompleted: return "Task is completed";
    // A cancelled task has no status text, so callers get an empty string.
    case ExecutionStatus::kCancelled: return "";
  }
  return "";
}

bool TestTask::IsSkipped(const suite::TestCase& testCase) const {
  const auto& skip = GetTestsToSkip();
  // The match is an exact, linear comparison of ids against the skip list.
  return std::find(skip.begin(), skip.end(), testCase.Id) != skip.end();
}

std::vector<std::shared_ptr<const suite::TestCase>> FilterTestCases(
    const suite::Suite& suite, const device::DevicePool* pool, const std::string& reportPath,
    const std::vector<std::shared_ptr<filter::TestFilter>>& filters) {
  std::vector<std::shared_ptr<const suite::TestCase>> out;
  for (const auto& group : suite.Groups) {
    for (const auto& tc : group.TestCases) {
      auto copy = std::make_shared<suite::TestCase>(tc);
      copy->SuiteId = suite.Id;
      copy->SuiteVersion = suite.Version;
      copy->GroupId = group.Id;
      copy->ReportPath = reportPath;
      // The context is built after the suite, group and report fields are set, so every filter
      // sees the filled-in copy.
      filter::FilterContext ctx{*copy, pool};
      // A null filter accepts the test case, and an empty filter list accepts every test case.
      if (std::all_of(filters.begin(), filters.end(), [&](const auto& f) { return !f || f->Filter(ctx); }))
        out.push_back(std::move(copy));
    }
  }
  return out;
}

// poolId_ reads `pool` before devicepool_ moves it. This works only because poolId_ is declared
// before devicepool_, and that order must be kept.
StartSuiteTask::StartSuiteTask(std::string execId, std::shared_ptr<const device::DevicePool> pool,
                               std::shared_ptr<const suite::Suite> suite, std::shared_ptr<const nlohmann::json> userData,
                               const config::Config& conf, std::vector<std::shared_ptr<filter::TestFilter>> filters,
                               std::vector<std::string> casesToSkip, bool stopOnFirstFailure)
    : taskId_(base::NewUuidV1()),
      execId_(std::move(execId)),
      poolId_(pool ? pool->Id : ""),
      devicepool_(std::move(pool)),
      suite_(std::move(suite)),
      userdata_(std::move(userData)),
      reportPath_(conf.ReportPath),
      testPath_(conf.TestPath),
      stopOnFirstFailure_(stopOnFirstFailure),
      timeStarted_(std::chrono::system_clock::now()),
      testFilters_(std::move(filters)),
      testCasesToSkip_(std::move(casesToSkip)) {
  // Without a suite, testcases_ stays empty and execCounter_ stays 0, so RunsRecorded is true at
  // once. testCasesToSkip_ is already set here because members are initialised before the body
  // runs.
  if (suite_) testcases_ = FilterTestCases(*suite_, devicepool_.get(), reportPath_, testFilters_);
  // Exactly the runs the scheduler will enqueue: an id to skip that names no selected test
  // case changes nothing.
  for (const auto& tc : testcases_)
    if (!IsSkipped(*tc)) ++execCounter_;
}

std::shared_ptr<StartSuiteTask> NewStartSuiteTask(std::string execId, std::shared_ptr<const device::DevicePool> pool,
                                                  std::shared_ptr<const suite::Suite> suite,
                                                  std::shared_ptr<const nlohmann::json> userData,
                                                  const config::Config& conf,
                                                  std::vector<std::shared_ptr<filter::TestFilter>> filters,
                                                  std::vector<std::string> casesToSkip, bool stopOnFirstFailure) {
  return std::make_shared<StartSuiteTask>(std::move(execId), std::move(pool), std::move(suite), std::move(userData),
                                          conf, std::move(filters), std::move(casesToSkip), stopOnFirstFailure);
}

const std::vector<suite::EnvironmentVariable>& StartSuiteTask::EnvironmentVariables() const {
  // The static empty list keeps the returned reference valid when there is no suite.
  static const std::vector<suite::EnvironmentVariable> kNone;
  return suite_ ? suite_->EnvironmentVariables : kNone;
}

bool StartSuiteTask::IsValidationSuite() const { return suite_ && suite_->IsValidationSuite; }

bool StartSuiteTask::IsCompleted() const {
  base::MutexLock l(lock_);
  return status_ == ExecutionStatus::kCompleted;
}

bool StartSuiteTask::RunsRecorded() const {
  base::MutexLock l(lock_);
  // The check is <= rather than ==, so a task with nothing to enqueue counts as recorded, and so
  // does a counter driven below zero.
  return execCounter_ <= 0;
}

bool StartSuiteTask::IsCanceled() const {
  base::MutexLock l(lock_);
  return status_ == ExecutionStatus::kCancelled;
}

ExecutionStatus StartSuiteTask::Status() const {
  base::MutexLock l(lock_);
  return status_;
}

std::vector<RunPtr> StartSuiteTask::Testruns() const {
  base::MutexLock l(lock_);
  return testruns_;
}

int64_t StartSuiteTask::ExecCounter() const {
  base::MutexLock l(lock_);
  return execCounter_;
}

std::chrono::system_clock::time_point StartSuiteTask::TimeFinished() const {
  base::MutexLock l(lock_);
  return timeFinished_;
}

void StartSuiteTask::SetResultSink(ResultSink sink) {
  base::MutexLock l(lock_);
  resultSink_ = std::move(sink);
}

void StartSuiteTask::AddTestRun(const RunPtr& run) {
  base::MutexLock l(lock_);
  testruns_.push_back(run);
}

void StartSuiteTask::AddResult(const RunPtr& run) {
  ResultSink sink;
  {
    base::MutexLock l(lock_);
    // The sink is copied under the lock and called outside it, so the sink runs without holding
    // lock_.
    sink = resultSink_;
  }
  if (sink) sink(run);
  base::MutexLock l(lock_);
  // Only the decrement that lands exactly on zero signals, so the channel of capacity 1 gets a
  // single value. With 3 expected runs, the third AddResult signals; later results take the
  // counter negative without signalling.
  if (--execCounter_ == 0) {
    timeFinished_ = std::chrono::system_clock::now();
    completionChan_.Put(1);
  }
}

base::Status StartSuiteTask::CancelRun(const testrun::Testrun& run, int pid, std::chrono::nanoseconds timeout) const {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // The grace window never exceeds the overall timeout.
  const auto graceEnd = start + std::min(cancellationGrace_, timeout);
  while (!run.CancellationSeen() && clock::now() < graceEnd) {
    // The loop polls in 100 ms steps; a process that exits while being polled counts as cancelled.
    if (executor::WaitForProcess(pid, std::chrono::milliseconds(100))) return base::Ok();
  }
  // If the grace has run out and the run has still not seen the cancellation, there is one last
  // non-blocking check, then the process is ended with no further wait.
  if (!run.CancellationSeen()) {
    if (executor::WaitForProcess(pid, std::chrono::nanoseconds(0))) return base::Ok();
    base::log::Console()->Warn(
        base::Sprintf("Test case %s did not take the cancellation within %d s: ending it", run.TestCase->Id,
                      std::chrono::duration_cast<std::chrono::seconds>(cancellationGrace_).count()));
    return executor::WaitOrKillProcess(pid, std::chrono::nanoseconds(0));
  }
  // A run that did see the cancellation gets the rest of the timeout, clamped at zero. With a 30 s
  // timeout and the cancellation seen after 4 s, 26 s remain.
  auto left = std::max(std::chrono::nanoseconds(0), timeout - std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start));
  return executor::WaitOrKillProcess(pid, left);
}

base::Status StartSuiteTask::Cancel(std::chrono::nanoseconds timeout) {
  std::vector<RunPtr> runs;
  {
    base::MutexLock l(lock_);
    status_ = ExecutionStatus::kCancelled;
    runs = testruns_;
  }
  // One waiter per run whose process is running, not per run: a farm's task holds thousands
  // of runs that have ended or never started.
  std::vector<std::pair<RunPtr, int>> running;
  for (const auto& r : runs)
    if (int pid = r->PID(); pid != 0) running.emplace_back(r, pid);
  std::vector<std::string> errors(running.size());
  std::vector<std::thread> workers;
  workers.reserve(running.size());
  for (size_t i = 0; i < running.size(); ++i) {
    // Capturing `running` and `errors` by reference holds because every worker is joined before
    // they go out of scope. Each worker writes only its own slot, so it needs no lock.
    workers.push_back(platform::StartThread("cancel-run", [&, i] {
      auto s = CancelRun(*running[i].first, running[i].second, timeout);
      // A kNotFound error means the process was already gone, so it is not reported.
      if (!s && !s.error().Is(base::ErrorKind::kNotFound))
        errors[i] = base::Sprintf("failed to cancel test case %s with error: %s", running[i].first->TestCase->Id,
                                  s.error());
    }));
  }
  for (auto& w : workers) w.join();
  std::vector<std::string> failed;
  for (auto& e : errors)
    if (!e.empty()) failed.push_back(std::move(e));
  if (failed.empty()) return base::Ok();
  // The failures are joined by newlines, in the order the runs were enqueued.
  return base::Err(base::Join(failed, "\n"));
}

suite::Suite ValidationCopy(const suite::Suite& s, const std::vector<std::string>& groupIds) {
  suite::Suite copy = s;
  copy.IsValidationSuite = true;
  for (auto& group : copy.Groups) {
    // Each group is checked once, so a repeated id in groupIds does not append the flags twice.
    // With an empty list, only the suite's validation mark changes.
    if (std::find(groupIds.begin(), groupIds.end(), group.Id) == groupIds.end()) continue;
    for (auto& tc : group.TestCases)
      for (suite::Command* c : {&tc.Execution.Mac, &tc.Execution.Win, &tc.Execution.Linux})
        c->Args.insert(c->Args.end(), {"--validate", "true"});
  }
  return copy;
}

}  // namespace task
