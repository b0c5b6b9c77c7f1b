/*
 * Turns each selected test case of a task into a run and drives it from queue to recorded result.
 * enqueueTest builds the run with its merged environment, adds it to the task and puts it on its
 * device pool's queue, starting that pool's detached monitor on first use. Each monitor takes runs
 * in order, paces starts, reserves a device and matching global resources, and hands the run to a
 * shared worker. The worker executes it, gives device and resources back and adds the result to
 * the task. Runs that cannot start still get an error report and are added to their task.
 * stopped_, resMu_ and resReleased_ are shared by all monitors.
 */
#include "vetra/scheduler/scheduler.h"

#include <atomic>
#include <map>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/queue.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "vetra/config/products.h"
#include "vetra/context/context.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/executor/workers.h"
#include "vetra/lifecycle/early_exit.h"
#include "vetra/lifecycle/recover_panic.h"
#include "vetra/scheduler/start_pacer.h"
#include "vetra/testrun/testrun.h"
#include "vetra/testrun/tracker.h"

namespace scheduler {

using testrun::ExecutionResult;

namespace {

// The loader fills UniqueId; a test case made elsewhere gets the same form.
std::string UniqueIdOf(const suite::TestCase& tc) { return tc.UniqueId.empty() ? tc.GroupId + "_" + tc.Id : tc.UniqueId; }

}  // namespace

// Later lists overwrite earlier ones in the map, which yields names in sorted order; DedupEnv then
// leaves one entry per name. For example, base VETRA_UNIQUE_ID=old with default
// VETRA_UNIQUE_ID=G_T keeps only the default's entry.
std::vector<std::string> CombineEnvironmentVariables(const std::vector<std::string>& base,
                                                     const std::vector<suite::EnvironmentVariable>& suiteVars,
                                                     const std::vector<suite::EnvironmentVariable>& testCaseVars,
                                                     const std::vector<suite::EnvironmentVariable>& defaults) {
  std::map<std::string, std::string> merged;
  for (const auto* list : {&suiteVars, &testCaseVars, &defaults})
    for (const auto& v : *list) merged[v.Key] = v.Value;
  std::vector<std::string> env = base;
  for (const auto& [k, v] : merged) env.push_back(base::Sprintf("%s=%s", k, v));
  // The process would take the last of several entries anyway; keeping one per name means
  // every reader of the run sees what the test case will see.
  return platform::DedupEnv(env);
}

std::shared_ptr<testrun::Testrun> NewTestrun(const std::string& execId, const std::string& taskId,
                                             std::shared_ptr<const suite::TestCase> testCase,
                                             std::shared_ptr<const nlohmann::json> userData,
                                             const std::vector<suite::EnvironmentVariable>& suiteEnv,
                                             const ServerNetwork& network, bool isValidationSuite,
                                             std::shared_ptr<vetracontext::Context> context) {
  auto run = std::make_shared<testrun::Testrun>();
  run->TaskId = taskId;
  run->ExecId = execId;
  // A missing port or secret function gives 0 or an empty string. These defaults come last, so
  // they beat the suite's and test case's values; the process environment is read now, when the
  // run is made.
  std::vector<suite::EnvironmentVariable> defaults = {
      {"VETRA_SERVER_PORT", base::Sprintf("%d", network.ListeningPort ? network.ListeningPort() : 0)},
      {"VETRA_SECRET", network.Secret ? network.Secret() : ""},
      {"VETRA_UNIQUE_ID", UniqueIdOf(*testCase)},
  };
  run->EnvironmentVariables =
      CombineEnvironmentVariables(platform::Environ(), suiteEnv, testCase->EnvironmentVariables, defaults);
  run->TestCase = std::move(testCase);
  run->UserData = std::move(userData);
  run->IsValidationSuite = isValidationSuite;
  // A null context leaves the run's Context as constructed.
  if (context) run->Context = std::move(context);
  return run;
}

std::string StopOnFirstFailureSummary(const std::string& testId, const std::string& logFilePath) {
  return "\nVETRA stopped tests execution because it detected a test case failure. This is done as per your "
         "selection made to stop VETRA execution on first test failure.\nTo continue running tests even after test "
         "failure, run without the stop on first failure flag '-s' or '--stop-on-first-failure'. Please see below "
         "for more information on the failed test.\n\nTest case failed: " +
         testId + "\nPath to Test Execution Logs: " + logFilePath;
}

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

// A run paired with the task it belongs to, so a monitor can report back to that task.
struct QueueItem {
  std::shared_ptr<task::TestTask> task;
  std::shared_ptr<testrun::Testrun> run;
};
using RunQueue = base::BlockingQueue<QueueItem>;

// Must be owned by a shared_ptr, since enqueueTest and monitorQueue hand shared_from_this to
// threads that keep the scheduler alive.
class sched : public Scheduler, public std::enable_shared_from_this<sched> {
 public:
  sched(std::shared_ptr<device::Manager> devManager, std::shared_ptr<executor::Executor> taskExecutor,
        std::shared_ptr<task::TaskManager> taskManager, ServerNetwork serverNetworkConfig,
        std::shared_ptr<testrun::TestRunTracker> testRunTracker,
        std::shared_ptr<lifecycle::EarlyExitManager> earlyExitManager, SchedulerOptions options)
      : devManager_(std::move(devManager)),
        taskExecutor_(std::move(taskExecutor)),
        taskManager_(std::move(taskManager)),
        serverNetworkConfig_(std::move(serverNetworkConfig)),
        testRunTracker_(std::move(testRunTracker)),
        earlyExitManager_(std::move(earlyExitManager)),
        options_(options) {}

  // With nothing enqueued it returns before Take, so a task with no selected or unskipped test
  // case completes at once.
  void ScheduleTask(std::shared_ptr<task::TestTask> task) override {
    int enqueued = 0;
    for (const auto& tc : task->TestCases()) {
      if (task->IsSkipped(*tc)) continue;
      enqueueTest(tc, task, task->EnvironmentVariables());
      ++enqueued;
    }
    if (enqueued == 0) return;
    task->CompletionNotifier().Take();
  }

  // Holding lock_ orders the stop against enqueueTest, which holds it throughout. The broadcast
  // wakes monitors waiting on busy resources so they see stopped_ without sitting out retryPause.
  void StopScheduling() override {
    base::MutexLock l(lock_);
    taskExecutor_->StopExecution();
    stopped_.store(true);
    resReleased_.NotifyAll();
  }

 private:
  // Runs body on a detached thread through RunGuarded with options_.execution, where a panic on it
  // is recorded.
  void Spawn(std::function<void()> body) {
    auto execution = options_.execution;
    platform::StartDetachedThread("scheduler", [execution, body = std::move(body)] {
      lifecycle::RunGuarded(execution, nullptr, body);
    });
  }

  void enqueueTest(const std::shared_ptr<const suite::TestCase>& testCase, const std::shared_ptr<task::TestTask>& task,
                   const std::vector<suite::EnvironmentVariable>& envVar) {
    base::MutexLock l(lock_);
    auto pool = task->DevicePool();
    std::string poolId = pool ? pool->Id : "";
    // One queue per pool id, with a null pool keyed as "". The first run for a pool creates its
    // queue and starts its monitor, which holds shared_from_this and the queue.
    auto& queue = testsQueue_[poolId];
    if (!queue) {
      queue = std::make_shared<RunQueue>();  // unbounded: enqueueing never waits for the monitor
      auto self = shared_from_this();
      Spawn([self, poolId, queue] { self->monitorQueue(poolId, queue); });
    }
    Log()->Debug("enqueing test", {{"executionId", task->ExecutionId()}, {"testCaseId", testCase->Id}});
    auto run = NewTestrun(task->ExecutionId(), task->TaskId(), testCase, task->UserData(), envVar, serverNetworkConfig_,
                          task->IsValidationSuite(), vetracontext::NewContext());
    // Added to the task before it is queued, so the run belongs to the task before a monitor can
    // record its result.
    task->AddTestRun(run);
    queue->Put({task, run});
  }

  // Ends a run that never started: its error and result 2, recorded like any other run.
  void failRun(const QueueItem& item, const std::string& why, bool checkStop) {
    item.run->SetFailedToRunError(base::Error(why));
    item.run->SetReport({ExecutionResult::kExecutionError});
    // Drops the run's execution data, as executeTest does for a run that ended.
    item.run->ReleaseExecutionData();
    // Callers pass false for interruptions and the unknown task, so only device and resource
    // failures here can trigger stop on first failure.
    if (checkStop && item.task->StopOnFirstFailureFlag()) checkToStopOnFirstFailure(*item.run);
    item.task->AddResult(item.run);
  }

  void monitorQueue(const std::string& poolId, const std::shared_ptr<RunQueue>& queue) {
    StartPacer pacer(options_.startSpacing);
    for (;;) {
      // Blocks until a run is queued; the loop never returns, so each monitor thread lives as long
      // as the process.
      QueueItem item = queue->Take();
      // Before the checks, so that a stop during the pause still ends this run unstarted.
      pacer.WaitForTurn();
      const suite::TestCase& tc = *item.run->TestCase;
      const std::string& execId = item.task->ExecutionId();
      // Checked per run, so a task missing from the task manager fails only its own runs.
      if (!taskManager_->SearchTask(item.run->TaskId)) {
        Log()->Error("unable to find corresponding task", {{"taskId", item.run->TaskId}});
        // Dropping it silently would leave its task waiting forever.
        failRun(item, "unable to find corresponding task", false);
        continue;
      }
      Log()->Debug("Got test to execute", {{"executionId", execId}, {"testCaseId", tc.Id}});
      if (stopped_.load()) {
        failRun(item, "test interrupted", false);
        continue;
      }

      std::optional<device::Device> device;
      if (tc.RequiresDUT) {
        auto d = devManager_->TakeDevice(poolId, std::chrono::nanoseconds(0));
        if (!d) {
          // Taking only fails for a pool that does not exist or has no usable devices,
          // which no retry mends.
          Log()->Debug("failed to lock device, putting testCase back in queue",
                       {{"executionId", execId}, {"testCaseId", tc.Id}, {"devicePoolId", poolId}});
          failRun(item, base::Sprintf("failed to lock device: %s", d.error()), true);
          continue;
        }
        // Checked again after taking the device, which goes straight back if a stop came
        // meanwhile.
        if (stopped_.load()) {
          (void)devManager_->PutDevice(*d, poolId);
          failRun(item, "test interrupted", false);
          continue;
        }
        Log()->Debug("Got device to execute test",
                     {{"executionId", execId}, {"testCaseId", tc.Id}, {"poolId", poolId}, {"deviceId", d->Id}});
        device = std::move(*d);
      }

      if (!tc.RequiredResources.empty()) {
        base::MutexLock rl(resMu_);
        auto match = devManager_->MatchGlobalResources(tc.RequiredResources);
        if (!match) {
          // The device is given back while the run waits, so other runs of the pool can use it.
          if (device) (void)devManager_->PutDevice(*device, poolId);
          if (!CanEverSatisfy(tc.RequiredResources)) {
            // Released before failRun, which can reach StopScheduling and the early exit.
            rl.Unlock();
            failRun(item, "resources cannot satisfy the requirement", true);
            continue;
          }
          // Back at the end of the queue, so runs queued after it get their turn meanwhile.
          queue->Put(std::move(item));
          // Busy now: look again after a release, or after a short pause at the latest.
          resReleased_.WaitFor(resMu_, options_.retryPause);
          continue;
        }
        devManager_->TakeGlobalResources(tc.RequiredResources, *match);
        item.run->SetMatchedResources(std::move(*match));
      }

      item.run->SetDevice(device);
      item.run->DevicePool = item.task->DevicePool();
      auto self = shared_from_this();
      // Marks this start for the pacer before the run is handed to a worker.
      pacer.Started();
      // On a reused worker: starting a thread per run is a good part of a short run's cost.
      auto execution = options_.execution;
      // tookDevice tells executeTest whether a device must go back to the pool.
      executor::SharedWorkers().Run("scheduler", [execution, self, item, poolId, tookDevice = device.has_value()] {
        lifecycle::RunGuarded(execution, nullptr, [&] { self->executeTest(item, poolId, tookDevice); });
      });
    }
  }

  bool CanEverSatisfy(const std::vector<suite::RequiredResource>& required) {
    auto info = devManager_->GetDeviceAndResourceInfo("");
    if (!info) return true;  // cannot tell: keep waiting as before
    return device::CanEverSatisfy(info->Resources, required);
  }

  void executeTest(const QueueItem& item, const std::string& poolId, bool tookDevice) {
    const auto& run = item.run;
    const suite::TestCase& tc = *run->TestCase;
    base::log::Fields fields = {
        {"executionId", run->ExecId}, {"suiteId", tc.SuiteId}, {"groupId", tc.GroupId}, {"testCaseId", tc.Id}};
    run->DevicePool = item.task->DevicePool();
    // StartTime is set on the worker, not when the monitor took the run.
    run->StartTime = std::chrono::system_clock::now();
    const std::string uid = UniqueIdOf(tc);

    // If StoreTestRun fails, the run gets an execution error. It is removed from the tracker only
    // if the tracker's entry for its unique id is this very run.
    if (auto stored = testRunTracker_->StoreTestRun(uid, run); !stored) {
      auto err = base::Errorf("failed to setup before running test: %s", stored.error());
      run->SetFailedToRunError(err);
      run->SetReport({ExecutionResult::kExecutionError});
      if (!run->IsValidationSuite) Log()->Error(err.message(), fields);
      // A failed start hook leaves the run stored and whatever it connected open: the end
      // hooks close it and the run leaves the tracker. Another run's entry is left alone.
      auto current = testRunTracker_->GetTestRun(uid);
      if (current && current->get() == run.get()) {
        if (auto d = testRunTracker_->DeleteTestRun(uid); !d)
          Log()->Error("failed to delete test run: " + d.error().message(), fields);
      }
    } else {
      // The version check applies only to these two suites.
      bool checkVersion = tc.SuiteId == config::kTinykernSuite || tc.SuiteId == config::kFernleafSuite;
      if (auto e = taskExecutor_->Execute(run, checkVersion); !e)
        Log()->Error("failed to run test with error: " + e.error().message(), fields);
      if (auto d = testRunTracker_->DeleteTestRun(uid); !d)
        Log()->Error("failed to delete test run: " + d.error().message(), fields);
    }

    run->EndTime = std::chrono::system_clock::now();
    // Out of the tracker, the run is kept only for its record.
    run->ReleaseExecutionData();
    // Before the device goes back, so that no further run can start on it first.
    if (item.task->StopOnFirstFailureFlag()) checkToStopOnFirstFailure(*run);

    // Only a device taken by the monitor is given back, and only if the run still holds one.
    if (tookDevice) {
      if (auto dev = run->Device()) {
        Log()->Debug("adding device back", {{"executionId", run->ExecId}, {"poolId", poolId}, {"deviceId", dev->Id}});
        if (auto s = devManager_->PutDevice(*dev, poolId); !s)
          Log()->Error(base::Sprintf("cannot put device back to device pool: %s", poolId));
      }
    }
    // Resources are given back under resMu_, and waiting monitors are woken for any run that
    // required resources.
    if (!tc.RequiredResources.empty()) {
      if (auto m = run->MatchedResources()) {
        base::MutexLock rl(resMu_);
        devManager_->PutGlobalResources(tc.RequiredResources, *m);
      }
      resReleased_.NotifyAll();
    }
    // Recorded last, after the device and resources are back.
    item.task->AddResult(run);
  }

  // Only a failed, errored or timed-out report counts; a passed or skipped report, or none, lets
  // the run go on.
  void checkToStopOnFirstFailure(const testrun::Testrun& run) {
    auto report = run.Report();
    if (!report) return;
    auto r = report->Result;
    if (r != ExecutionResult::kFailed && r != ExecutionResult::kExecutionError && r != ExecutionResult::kTimedOut)
      return;
    // Already ending (an interrupt or an earlier failure): runs that end with "test
    // interrupted" must not start a second, different exit.
    if (testRunTracker_->ShouldAllTestRunsStop() || stopped_.load()) return;
    // Scheduling is stopped before the early exit is asked for; with no early-exit manager, only
    // scheduling stops.
    StopScheduling();
    const suite::TestCase& tc = *run.TestCase;
    std::string summary = StopOnFirstFailureSummary(
        tc.Id, executor::TestLogFilePath(tc.ReportPath, run.ExecId, tc.GroupId, tc.Id));
    if (earlyExitManager_) earlyExitManager_->CleanUpAndExit(lifecycle::kReasonStoppedOnFirstFailure, summary);
  }

  base::Mutex lock_;  // orders enqueueing against stopping
  // Entries are never removed: once made, a pool keeps its queue and monitor.
  std::map<std::string, std::shared_ptr<RunQueue>> testsQueue_ GUARDED_BY(lock_);
  std::shared_ptr<device::Manager> devManager_;
  std::shared_ptr<executor::Executor> taskExecutor_;
  std::shared_ptr<task::TaskManager> taskManager_;
  ServerNetwork serverNetworkConfig_;
  std::shared_ptr<testrun::TestRunTracker> testRunTracker_;
  std::shared_ptr<lifecycle::EarlyExitManager> earlyExitManager_;
  SchedulerOptions options_;
  // Read by monitors without lock_; set by StopScheduling and never cleared.
  std::atomic<bool> stopped_{false};
  // Matching and taking job slots is one step, so monitors of two pools never take the
  // same slot.
  base::Mutex resMu_;
  // Broadcast when resources are given back or scheduling stops; monitors holding a busy run wait
  // on it with resMu_.
  base::CondVar resReleased_;
};

}  // namespace

std::shared_ptr<Scheduler> NewScheduler(std::shared_ptr<device::Manager> devManager,
                                        std::shared_ptr<executor::Executor> taskExecutor,
                                        std::shared_ptr<task::TaskManager> taskManager, ServerNetwork serverNetworkConfig,
                                        std::shared_ptr<testrun::TestRunTracker> testRunTracker,
                                        std::shared_ptr<lifecycle::EarlyExitManager> earlyExitManager,
                                        SchedulerOptions options) {
  // make_shared is needed because sched relies on shared_from_this.
  return std::make_shared<sched>(std::move(devManager), std::move(taskExecutor), std::move(taskManager),
                                 std::move(serverNetworkConfig), std::move(testRunTracker), std::move(earlyExitManager),
                                 options);
}

}  // namespace scheduler
