/*
 * Drives the scheduler end to end with real shell scripts and a local device manager built from
 * JSON files in a temporary folder. The fixture writes device and resource pools and test case
 * scripts that leave start and end marks, then wires a tracker, task manager, executor and
 * scheduler. Each test schedules a task and checks results, failures to run, timing overlaps, the
 * program's environment or the log. Stop on first failure ends the process, so that test runs in a
 * death-test child sharing the parent's folder.
 */
#include "vetra/scheduler/scheduler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "vetra/config/config.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/lifecycle/early_exit.h"
#include "vetra/metrics/metric.h"
#include "vetra/testrun/testrun.h"
#include "vetra/testrun/tracker.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;
using testrun::ExecutionResult;

// Polls the process's /proc stat up to 100 times, 10 ms apart. Gone or a zombie (the state letter
// two bytes after the last ')') returns false at once; alive through all checks, about one second,
// returns true.
bool Running(int pid) {
  for (int i = 0; i < 100; ++i) {
    auto stat = base::file::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    auto close = stat->rfind(')');
    if (close == std::string::npos || stat->size() <= close + 2 || (*stat)[close + 2] == 'Z') return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Records an early exit instead of ending the process; it must never be reached here.
class NoExit : public lifecycle::EarlyExitManager {
 public:
  // Ends the test binary with code 99, so an unexpected stop on first failure cannot pass
  // silently.
  [[noreturn]] void CleanUpAndExit(const std::string& reason, const std::string&) override {
    fprintf(stderr, "unexpected early exit: %s\n", reason.c_str());
    _exit(99);
  }
  void SetIsFullSuite(bool) override {}
  void AddReportWriter(lifecycle::ReportWriter) override {}
  bool HasBegun() const override { return false; }
  [[noreturn]] void ForceExit() override { _exit(98); }
};

class SchedulerTest : public ::testing::Test {
 protected:
  // Logs go to a memory sink at debug level so tests can search log_ for messages.
  void SetUp() override {
    char tmpl[] = "/tmp/vetra-sched-XXXXXX";
    UseDir(mkdtemp(tmpl));
    base::log::SetDefaultLogger(log_)->SetLevel(base::log::Level::kDebug);
    suite_ = std::make_shared<suite::Suite>();
    suite_->Id = "DEMO";
    suite_->Version = "1.0.0";
    suite_->Groups.push_back({});
    suite_->Groups[0].Id = "G1";
  }
  void TearDown() override { (void)base::file::RemoveAll(dir_); }

  // Everything of a test lives below `dir`.
  void UseDir(const std::string& dir) {
    // configs and marks are made now; results and tests appear through later writes.
    dir_ = dir;
    ASSERT_TRUE(base::file::MkdirAll(dir_ + "/configs"));
    ASSERT_TRUE(base::file::MkdirAll(dir_ + "/marks"));
    cfg_ = std::make_shared<config::Config>();
    cfg_->ReportPath = dir_ + "/results";
    cfg_->TestPath = dir_ + "/tests";
    cfg_->TimeoutMultiplier = 1;
    cfg_->ConfigFiles.Root = dir_ + "/configs";
    cfg_->ConfigFiles.Device = dir_ + "/configs/device.json";
  }

  static std::string Ssh(const std::string& id) {
    return R"({"id":")" + id + R"(","connectivity":{"protocol":"ssh","ip":"127.0.0.1","port":22,)" +
           R"("auth":{"method":"password","credentials":{"user":"u","password":"p"}}}})";
  }

  // Pool "p1" with `n` devices, and the resource pools `resources` (resource.json text).
  void Devices(int n, const std::string& resources = "") {
    std::vector<std::string> devs;
    for (int i = 1; i <= n; ++i) devs.push_back(Ssh("d" + std::to_string(i)));
    ASSERT_TRUE(base::file::WriteFile(cfg_->ConfigFiles.Device,
                                      R"([{"id":"p1","sku":"s","devices":[)" + base::Join(devs, ",") + "]}]"));
    if (!resources.empty()) {
      ASSERT_TRUE(base::file::WriteFile(dir_ + "/configs/resource.json", resources));
    }
    auto m = device::LocalDeviceManagerInstance(*cfg_);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    devManager_ = *m;
    // A copy of pool p1, which every task of the fixture runs on.
    pool_ = std::make_shared<device::DevicePool>((*devManager_->GetDevicePool("p1"))->Pool());
  }

  // Adds test case `id` of group G1 whose program is the shell script `body`, run in its own
  // folder. "MARK" in the body is the shared folder for start and end marks.
  suite::TestCase& Test(const std::string& id, const std::string& body, bool requiresDUT = true) {
    std::string folder = cfg_->TestPath + "/G1/" + id;
    EXPECT_TRUE(base::file::MkdirAll(folder));
    EXPECT_TRUE(base::file::WriteFile(folder + "/run.sh",
                                      "#!/bin/sh\n" + base::ReplaceAll(body, "MARK", dir_ + "/marks") + "\n", 0755));
    suite::TestCase tc;
    tc.Id = id;
    tc.Title = id;
    tc.GroupId = "G1";
    tc.UniqueId = "G1_" + id;
    tc.DirPath = folder;
    tc.RequiresDUT = requiresDUT;
    tc.Execution.Linux = {"./run.sh", {}};
    // The returned reference lasts only until the next Test call, since push_back may move the
    // vector's elements; callers use it right away.
    suite_->Groups[0].TestCases.push_back(tc);
    return suite_->Groups[0].TestCases.back();
  }

  // A script that marks its start and end around `work`.
  static std::string Timed(const std::string& id, const std::string& work) {
    // date +%s%N writes nanoseconds since the epoch, so marks of different scripts compare
    // directly.
    return "date +%s%N > MARK/" + id + ".start\n" + work + "\ndate +%s%N > MARK/" + id + ".end";
  }
  std::pair<int64_t, int64_t> Span(const std::string& id) {
    auto a = base::file::ReadFile(dir_ + "/marks/" + id + ".start");
    auto b = base::file::ReadFile(dir_ + "/marks/" + id + ".end");
    EXPECT_TRUE(a && b) << id;
    return {a ? std::stoll(*a) : 0, b ? std::stoll(*b) : 0};
  }

  void Wire(std::shared_ptr<lifecycle::EarlyExitManager> earlyExit = std::make_shared<NoExit>()) {
    // Made only if absent, so a test can build the tracker and register hooks before wiring.
    if (!tracker_) tracker_ = testrun::NewTestRunTracker(nullptr);
    taskManager_ = task::NewTaskManager();
    executor::ExecutorOptions eo;
    eo.config = [c = cfg_]() -> base::Result<std::shared_ptr<config::Config>> { return c; };
    // Credentials always fail here.
    eo.credentials = [](const config::Config&) -> base::Result<suite::NimbusCredentials> { return base::Err("none"); };
    eo.drainGrace = 200ms;
    executor_ = executor::NewExecutor(metrics_, eo);
    // Port 4242 and secret s3cret are what the environment test expects the script to see.
    ServerNetwork net{[] { return 4242; }, [] { return std::string("s3cret"); }};
    sched_ = NewScheduler(devManager_, executor_, taskManager_, net, tracker_, std::move(earlyExit));
  }

  std::shared_ptr<task::StartSuiteTask> NewTask(std::vector<std::shared_ptr<filter::TestFilter>> filters = {},
                                                std::vector<std::string> skip = {}, bool stopOnFirstFailure = false) {
    auto t = task::NewStartSuiteTask("exec1", pool_, suite_, nullptr, *cfg_, std::move(filters), std::move(skip),
                                     stopOnFirstFailure);
    // Putting the task lets the monitor's SearchTask find it; the unknown-task test skips this
    // step.
    taskManager_->PutTask(t);
    return t;
  }

  ExecutionResult Result(const task::StartSuiteTask& t, const std::string& id) {
    for (const auto& r : t.Testruns())
      if (r->TestCase->Id == id) {
        EXPECT_TRUE(r->Report().has_value()) << id;
        // Falls back to kPassed after recording the failure, so an empty report is never
        // dereferenced.
        return r->Report() ? r->Report()->Result : ExecutionResult::kPassed;
      }
    ADD_FAILURE() << "no run of " << id;
    return ExecutionResult::kPassed;
  }
  // Returns the run's failed-to-run message, "" when it has none, and "<no run>" when the task has
  // no run of that test case.
  std::string FailedToRun(const task::StartSuiteTask& t, const std::string& id) {
    for (const auto& r : t.Testruns())
      if (r->TestCase->Id == id) return r->FailedToRunError() ? r->FailedToRunError()->message() : "";
    return "<no run>";
  }

  std::string dir_;
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<base::log::MemorySink> log_ = std::make_shared<base::log::MemorySink>();
  std::shared_ptr<metrics::RecordingMetrics> metrics_ = std::make_shared<metrics::RecordingMetrics>();
  std::shared_ptr<suite::Suite> suite_;
  std::shared_ptr<device::Manager> devManager_;
  std::shared_ptr<const device::DevicePool> pool_;
  std::shared_ptr<testrun::TestRunTracker> tracker_;
  std::shared_ptr<task::TaskManager> taskManager_;
  std::shared_ptr<executor::Executor> executor_;
  std::shared_ptr<Scheduler> sched_;
};

TEST_F(SchedulerTest, TwoDevicesRunAtMostTwoAtOnce) {
  Devices(2);
  std::vector<std::string> ids = {"T1", "T2", "T3", "T4", "T5"};
  for (const auto& id : ids) Test(id, Timed(id, "sleep 0.4"));
  Wire();
  auto t = NewTask();
  std::atomic<int> sunk{0};
  // The sink is called once per recorded run.
  t->SetResultSink([&](const task::RunPtr&) { ++sunk; });
  sched_->ScheduleTask(t);

  EXPECT_EQ(t->ExecCounter(), 0);
  EXPECT_EQ(sunk.load(), 5);
  std::vector<std::pair<int64_t, int>> events;
  for (const auto& id : ids) {
    EXPECT_EQ(Result(*t, id), ExecutionResult::kPassed);
    auto [start, end] = Span(id);
    events.push_back({start, 1});
    events.push_back({end, -1});
  }
  std::sort(events.begin(), events.end());  // an end sorts before a start at the same instant
  int running = 0, peak = 0;
  // A sweep over starts and ends: with five 0.4 s runs on two devices, the count of running
  // scripts peaks at exactly 2.
  for (const auto& [at, delta] : events) peak = std::max(peak, running += delta);
  EXPECT_EQ(peak, 2);
  // Runs went back to their pool: both devices can be taken again.
  EXPECT_TRUE(devManager_->TakeDevice("p1", {}).has_value());
  EXPECT_TRUE(devManager_->TakeDevice("p1", {}).has_value());
}

TEST_F(SchedulerTest, BusyResourceWaitsWithoutBlockingLaterRuns) {
  // Resource pool r holds R1 and R2 with feature ble; T1 and T2 each need one ble device, and T3
  // needs neither a device nor a resource.
  Devices(2, R"([{"id":"r","features":[{"name":"ble"}],"devices":[)" + Ssh("R1") + "," + Ssh("R2") + "]}]");
  suite::RequiredResource ble{"radio", {{"ble", "", 1}}};
  Test("T1", Timed("T1", "sleep 1")).RequiredResources = {ble};
  Test("T2", Timed("T2", "echo \"$VETRA_UNIQUE_ID\" > seen")).RequiredResources = {ble};
  Test("T3", Timed("T3", "true"), false);
  Wire();
  auto t = NewTask();
  sched_->ScheduleTask(t);

  for (const char* id : {"T1", "T2", "T3"}) EXPECT_EQ(Result(*t, id), ExecutionResult::kPassed) << id;
  auto t1 = Span("T1"), t2 = Span("T2"), t3 = Span("T3");
  // The single slot is shared by both resource devices: the two never overlap.
  EXPECT_GE(t2.first, t1.second);
  // T3 came after T2 in the queue but did not wait for the slot.
  EXPECT_LT(t3.first, t1.second);
  for (const auto& r : t->Testruns())
    if (r->TestCase->Id != "T3") {
      // The matched resource carries the requirement's name, radio.
      EXPECT_EQ(r->MatchedResources()->Devices[0]->Name, "radio");
    }
}

TEST_F(SchedulerTest, UnsatisfiableRequirementFailsAtOnce) {
  Devices(1, R"([{"id":"r","features":[{"name":"ble"}],"devices":[)" + Ssh("R1") + "]}]");
  // No resource pool offers camera, so CanEverSatisfy says no and T1 fails without waiting or
  // starting.
  Test("T1", "touch MARK/T1.ran").RequiredResources = {{"cam", {{"camera", "", 1}}}};
  Test("T2", "touch MARK/T2.ran");
  Wire();
  auto t = NewTask();
  auto began = std::chrono::steady_clock::now();
  sched_->ScheduleTask(t);
  // Failing at once keeps the whole task under three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(Result(*t, "T1"), ExecutionResult::kExecutionError);
  EXPECT_EQ(FailedToRun(*t, "T1"), "resources cannot satisfy the requirement");
  EXPECT_FALSE(base::file::Exists(dir_ + "/marks/T1.ran"));
  EXPECT_EQ(Result(*t, "T2"), ExecutionResult::kPassed);
}

TEST_F(SchedulerTest, ProgramSeesItsEnvironmentFolderAndArguments) {
  Devices(1);
  // A stale inherited VETRA_UNIQUE_ID and VETRA_SERVER_PORT must be overridden, and count checks
  // that only one VETRA_UNIQUE_ID entry reaches the script.
  setenv("VETRA_UNIQUE_ID", "stale", 1);
  setenv("VETRA_SERVER_PORT", "1", 1);
  // The suite's VETRA_SECRET loses to the scheduler's default.
  suite_->EnvironmentVariables = {{"FROM", "suite"}, {"SUITE_ONLY", "yes"}, {"VETRA_SECRET", "not-this"}};
  auto& tc = Test("T1",
                  "env | grep -c '^VETRA_UNIQUE_ID=' > count\n"
                  "echo \"$VETRA_UNIQUE_ID $VETRA_SERVER_PORT $VETRA_SECRET $VETRA_TEST_TIMEOUT\" > vars\n"
                  "echo \"$FROM $SUITE_ONLY\" > own\n"
                  "pwd > cwd\n"
                  "printf '%s\\n' \"$@\" > args");
  // The test case's FROM beats the suite's; SUITE_ONLY comes through.
  tc.EnvironmentVariables = {{"FROM", "test"}};
  tc.Execution.Timeout = 1250;
  // The placeholders expand to the device id d1 and the pool id p1.
  tc.Execution.Linux.Args = {"--device", "{{device.id}}", "--pool={{devicepool.id}}"};
  Wire();
  auto t = NewTask();
  sched_->ScheduleTask(t);
  // Unset only after ScheduleTask, since each run reads the environment when it is made.
  unsetenv("VETRA_UNIQUE_ID");
  unsetenv("VETRA_SERVER_PORT");

  ASSERT_EQ(Result(*t, "T1"), ExecutionResult::kPassed);
  auto read = [&](const std::string& f) { return base::TrimSpace(*base::file::ReadFile(tc.DirPath + "/" + f)); };
  EXPECT_EQ(read("count"), "1");
  EXPECT_EQ(read("vars"), "G1_T1 4242 s3cret 1");
  EXPECT_EQ(read("own"), "test yes");
  EXPECT_EQ(read("cwd"), tc.DirPath);
  EXPECT_EQ(read("args"), "--device\nd1\n--pool=p1");
  // The ended run keeps its record, not its environment and context values.
  auto run = t->Testruns().at(0);
  EXPECT_TRUE(run->EnvironmentVariables.empty());
  vetracontext::GetValueResult pool;
  (void)run->Context->GetValue("devicePool", &pool);
  EXPECT_TRUE(!pool.Value || pool.Value->is_null());
  EXPECT_EQ(run->DeviceId(), "d1");
}

TEST_F(SchedulerTest, SelectionAndSkipList) {
  Devices(1);
  Test("T1", "touch MARK/T1.ran");
  Test("T2", "touch MARK/T2.ran");
  Wire();

  // Nothing selected, or everything skipped: the task completes at once.
  for (auto t : {NewTask({filter::NewGroupFilter({"G9"})}), NewTask({}, {"T1", "T2"})}) {
    auto began = std::chrono::steady_clock::now();
    sched_->ScheduleTask(t);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 50ms);
    EXPECT_TRUE(t->Testruns().empty());
  }
  EXPECT_FALSE(base::file::Exists(dir_ + "/marks/T1.ran"));

  // An unknown id to skip does not shorten the wait: both runs are recorded.
  auto t = NewTask({filter::NewGroupFilter({"G1"}), filter::NewTestCaseFilter({"T1", "T2"})}, {"nope"});
  EXPECT_EQ(t->ExecCounter(), 2);
  sched_->ScheduleTask(t);
  EXPECT_EQ(Result(*t, "T1"), ExecutionResult::kPassed);
  EXPECT_EQ(Result(*t, "T2"), ExecutionResult::kPassed);

  // Skipping T1 leaves a single run, of T2.
  auto one = NewTask({}, {"T1"});
  sched_->ScheduleTask(one);
  ASSERT_EQ(one->Testruns().size(), 1u);
  EXPECT_EQ(one->Testruns()[0]->TestCase->Id, "T2");
}

TEST_F(SchedulerTest, FailedConnectClosesWhatItOpenedAndReleasesTheDevice) {
  Devices(1);
  Test("T1", "touch MARK/T1.ran");
  Test("T2", "touch MARK/T2.ran");
  // Built before Wire so the hooks are in place: the start hook fails every run, and the end hook
  // records which runs it closed.
  tracker_ = testrun::NewTestRunTracker(nullptr);
  std::vector<std::string> disconnected;
  std::mutex mu;
  tracker_->RegisterTestRunStartHook([](const std::string&) { return base::Status(base::Err("device unreachable")); },
                                     false);
  tracker_->RegisterTestRunEndHook(
      [&](const std::string& id) {
        std::lock_guard l(mu);
        disconnected.push_back(id);
        return base::Ok();
      },
      true);
  Wire();
  auto t = NewTask();
  sched_->ScheduleTask(t);  // returns only if the single device came back after T1

  for (const char* id : {"T1", "T2"}) {
    EXPECT_EQ(Result(*t, id), ExecutionResult::kExecutionError);
    EXPECT_EQ(FailedToRun(*t, id), "failed to setup before running test: device unreachable");
    // Every run has left the tracker, despite its failed start.
    EXPECT_FALSE(tracker_->GetTestRun(std::string("G1_") + id).has_value());
  }
  // With one device the runs go one after another, so the order is fixed.
  EXPECT_EQ(disconnected, (std::vector<std::string>{"G1_T1", "G1_T2"}));
  EXPECT_FALSE(base::file::Exists(dir_ + "/marks/T1.ran"));
  // The failure is logged because this is not a validation suite.
  EXPECT_NE(log_->Text().find("msg=failed to setup before running test: device unreachable"), std::string::npos);
}

TEST_F(SchedulerTest, RunWhoseTaskIsUnknownFailsInsteadOfHanging) {
  Devices(1);
  Test("T1", "touch MARK/T1.ran");
  Wire();
  auto t = task::NewStartSuiteTask("exec1", pool_, suite_, nullptr, *cfg_, {}, {}, false);  // never put
  sched_->ScheduleTask(t);
  EXPECT_EQ(Result(*t, "T1"), ExecutionResult::kExecutionError);
  EXPECT_EQ(FailedToRun(*t, "T1"), "unable to find corresponding task");
  // The monitor's error names the task id it could not find.
  EXPECT_NE(log_->Text().find("msg=unable to find corresponding task taskId=" + t->TaskId()), std::string::npos);
}

TEST_F(SchedulerTest, AfterStopSchedulingNothingStarts) {
  Devices(1);
  Test("T1", "touch MARK/T1.ran");
  Test("T2", "touch MARK/T2.ran", false);
  Wire();
  // Stopped before anything is queued: both the device run and the run without a device end
  // interrupted and never start.
  sched_->StopScheduling();
  auto t = NewTask();
  sched_->ScheduleTask(t);
  for (const char* id : {"T1", "T2"}) {
    EXPECT_EQ(Result(*t, id), ExecutionResult::kExecutionError);
    EXPECT_EQ(FailedToRun(*t, id), "test interrupted");
    EXPECT_FALSE(base::file::Exists(dir_ + "/marks/" + std::string(id) + ".ran"));
  }
}

TEST_F(SchedulerTest, SkippedResultDoesNotStopTheRun) {
  Devices(1);
  Test("T1", "exit 3");
  Test("T2", "touch MARK/T2.ran");
  tracker_ = testrun::NewTestRunTracker(nullptr);
  // Stands in for the test case reporting "skipped" through the server while it runs.
  tracker_->RegisterTestRunStartHook(
      [this](const std::string& id) {
        // Runs when the run is stored, before its program starts, so T1 already holds a skipped
        // report.
        if (id == "G1_T1") (*tracker_->GetTestRun(id))->SetReport({ExecutionResult::kSkipped});
        return base::Ok();
      },
      false);
  Wire();  // NoExit ends the test binary if an early exit is asked for
  // Stop on first failure is on. T1 ends with the skipped report rather than its exit code 3, and
  // skipped does not stop the task.
  auto t = NewTask({}, {}, true);
  sched_->ScheduleTask(t);
  EXPECT_EQ(Result(*t, "T1"), ExecutionResult::kSkipped);
  EXPECT_EQ(Result(*t, "T2"), ExecutionResult::kPassed);
}

TEST_F(SchedulerTest, CancelWaitsThenKills) {
  Devices(2);
  Test("T1", "sleep 0.3");
  Test("T2", "echo $$ > MARK/T2.pid; exec sleep 30");
  Wire();
  auto t = NewTask();
  // ScheduleTask blocks until both runs are recorded, so it runs on another thread.
  auto done = std::async(std::launch::async, [&] { sched_->ScheduleTask(t); });
  // Wait until both programs run.
  for (int i = 0; i < 300; ++i) {
    auto runs = t->Testruns();
    if (runs.size() == 2 && runs[0]->PID() && runs[1]->PID() && base::file::Exists(dir_ + "/marks/T2.pid")) break;
    std::this_thread::sleep_for(10ms);
  }
  auto began = std::chrono::steady_clock::now();
  // T1 ends within the one-second grace; T2 outlasts it and is killed, so cancelling takes about
  // the full second.
  EXPECT_TRUE(taskManager_->CancelTasks(1s));
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(t->IsCanceled());
  EXPECT_EQ(Result(*t, "T1"), ExecutionResult::kPassed);  // ended within the time given
  EXPECT_EQ(Result(*t, "T2"), ExecutionResult::kExecutionError);
  // The pid T2's shell wrote is that of sleep, since exec keeps the shell's process.
  EXPECT_FALSE(Running(std::stoi(*base::file::ReadFile(dir_ + "/marks/T2.pid"))));
  // A cancelled task stays findable; an unknown id gives "taskId not exist".
  EXPECT_TRUE(taskManager_->SearchTask(t->TaskId()).has_value());
  EXPECT_EQ(taskManager_->SearchTask("nope").error().message(), "taskId not exist");
}

// Stop on first failure ends the process, so it runs in a child of its own.
TEST_F(SchedulerTest, StopOnFirstFailureCancelsTheRestAndExits) {
  // The threadsafe style runs the test binary afresh in the child, which is why the child looks up
  // the parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test from the start: it finds the parent's folder here.
  if (const char* shared = getenv("SCHED_TEST_SHARED_DIR")) {
    (void)base::file::RemoveAll(dir_);
    UseDir(shared);
  }
  // Read by the child: its own SetUp made a fresh folder, which it removes in favour of this one,
  // so the marks it writes are visible to the parent.
  setenv("SCHED_TEST_SHARED_DIR", dir_.c_str(), 1);
  Devices(2);
  ASSERT_TRUE(devManager_);
  Test("T1", "sleep 0.4; exit 1");
  Test("T2", "echo $$ > MARK/T2.pid; exec sleep 30");
  Test("T3", "touch MARK/T3.ran");  // waits for a device that never comes
  std::string rule(36, '=');
  // A rule of 36 '=' signs, the summary with T1's log path under the results folder, then the rule
  // again, must appear on stderr.
  std::string want = rule + "\n\nVETRA stopped tests execution because it detected a test case failure\\. .*" +
                     "\nTest case failed: T1\nPath to Test Execution Logs: [^\n]*/results/exec1/logs/G1__T1\\.log\n" +
                     rule;
  // In the child, the early-exit targets stop all runs and cancel tasks with a 200 ms wait. The
  // task manager is made by Wire after the targets, so cancelAllTasks reaches it through a pointer
  // filled in afterwards. Exit code 0 is expected.
  EXPECT_EXIT(
      {
        base::log::SetDefaultLogger(base::log::StderrSink());
        tracker_ = testrun::NewTestRunTracker(nullptr);
        auto tm = std::make_shared<std::shared_ptr<task::TaskManager>>();
        lifecycle::EarlyExitTargets targets;
        targets.stopAllTestRuns = [tr = tracker_] { tr->SetShouldAllTestRunsStop(); };
        targets.cancelAllTasks = [tm](std::chrono::seconds) { return (*tm)->CancelTasks(200ms); };
        targets.stopListening = [] { return base::Ok(); };
        Wire(lifecycle::NewEarlyExitManager(targets, nullptr, nullptr));
        *tm = taskManager_;
        sched_->ScheduleTask(NewTask({}, {}, true));
        _exit(3);  // not reached: the early exit ends the process
      },
      ::testing::ExitedWithCode(0), want);
  unsetenv("SCHED_TEST_SHARED_DIR");
  // T2's program must be gone and T3 must never have run.
  auto pid = base::file::ReadFile(dir_ + "/marks/T2.pid");
  ASSERT_TRUE(pid.has_value());
  EXPECT_FALSE(Running(std::stoi(*pid)));
  EXPECT_FALSE(base::file::Exists(dir_ + "/marks/T3.ran"));
}

TEST(EnvironmentTest, LaterListsWinAndOneEntryPerName) {
  // PATH and KEEP stay in place and the base's VETRA_UNIQUE_ID=old is dropped. The merged names
  // follow in sorted order: A from the defaults beats the suite, and B from the test case beats
  // the suite.
  auto env = CombineEnvironmentVariables({"PATH=/bin", "VETRA_UNIQUE_ID=old", "KEEP=1"},
                                         {{"A", "suite"}, {"B", "suite"}}, {{"B", "test"}},
                                         {{"VETRA_UNIQUE_ID", "G_T"}, {"A", "default"}});
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "KEEP=1", "A=default", "B=test", "VETRA_UNIQUE_ID=G_T"}));
}

}  // namespace
}  // namespace scheduler
