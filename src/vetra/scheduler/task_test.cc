/*
 * Tests of suite tasks: selecting and copying test cases with filters, counting runs with a skip
 * list, a single completion signal after the last result, the flags a validation copy adds,
 * concurrent completion listeners, and cancellation of real child processes with a grace period.
 */
#include "vetra/scheduler/task.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/thread.h"
#include "vetra/config/config.h"
#include "vetra/executor/process_registry.h"
#include "vetra/scheduler/completion_notifier.h"
#include "vetra/testrun/testrun.h"

namespace task {
namespace {

// Linux gets one argument and Windows none, so the validation test can see its flags appended to
// each list separately.
suite::TestCase Case(const std::string& id, const std::string& dir) {
  suite::TestCase tc;
  tc.Id = id;
  tc.DirPath = dir;
  tc.Execution.Linux = {"./run", {"-a"}};
  tc.Execution.Win = {"run.exe", {}};
  return tc;
}

// Both groups hold a case with id "A", so an id filter matches across groups and a skip of "A"
// removes two cases.
std::shared_ptr<suite::Suite> TwoGroups() {
  auto s = std::make_shared<suite::Suite>();
  s->Id = "DEMO";
  s->Version = "2.0.1";
  s->Groups.resize(2);
  s->Groups[0].Id = "G1";
  s->Groups[0].TestCases = {Case("A", "/s/G1/A"), Case("B", "/s/G1/B")};
  s->Groups[1].Id = "G2";
  s->Groups[1].TestCases = {Case("A", "/s/G2/A")};
  return s;
}

std::vector<std::string> Ids(const std::vector<std::shared_ptr<const suite::TestCase>>& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) out.push_back(c->GroupId + "/" + c->Id);
  return out;
}

// The filters in one entry must all accept a case: G1 plus {B, a} leaves only G1/B. "a" never
// matches "A" and "g1" matches nothing, so comparison is case-sensitive.
TEST(TaskTest, SelectionCopiesCasesInSuiteOrder) {
  auto s = TwoGroups();
  struct Case {
    std::vector<std::shared_ptr<filter::TestFilter>> filters;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"G1/A", "G1/B", "G2/A"}},
      {{filter::NewGroupFilter({"G2"})}, {"G2/A"}},
      {{filter::NewTestCaseFilter({"A"})}, {"G1/A", "G2/A"}},
      {{filter::NewGroupFilter({"G1"}), filter::NewTestCaseFilter({"B", "a"})}, {"G1/B"}},
      {{filter::NewGroupFilter({"g1"})}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(FilterTestCases(*s, nullptr, "/rep", c.filters)), c.want);

  // The selected copies carry the suite's id, version and the given report path, while the suite's
  // own case keeps an empty ReportPath.
  auto all = FilterTestCases(*s, nullptr, "/rep", {});
  EXPECT_EQ(all[2]->SuiteId, "DEMO");
  EXPECT_EQ(all[2]->SuiteVersion, "2.0.1");
  EXPECT_EQ(all[2]->ReportPath, "/rep");
  EXPECT_EQ(all[2]->DirPath, "/s/G2/A");
  EXPECT_TRUE(s->Groups[1].TestCases[0].ReportPath.empty());  // the shared suite is untouched
}

// The skip list holds test case ids: {"A"} drops G1/A and G2/A and leaves 1, an unknown id drops
// nothing, and {"A","B"} leaves 0.
TEST(TaskTest, CountsOnlyRunsItWillEnqueue) {
  config::Config conf;
  conf.ReportPath = "/rep";
  auto s = TwoGroups();
  struct Case {
    std::vector<std::string> skip;
    int64_t want;
  } cases[] = {{{}, 3}, {{"A"}, 1}, {{"nope"}, 3}, {{"A", "B"}, 0}};
  for (const auto& c : cases) {
    auto t = NewStartSuiteTask("e", nullptr, s, nullptr, conf, {}, c.skip, false);
    EXPECT_EQ(t->ExecCounter(), c.want);
    EXPECT_EQ(t->Status(), ExecutionStatus::kReady);
    EXPECT_FALSE(t->IsCompleted());
  }
  auto t = NewStartSuiteTask("e", nullptr, s, nullptr, conf, {}, {"A", "B"}, false);
  // The task has no runs and so no processes, so Cancel has nothing to wait for and returns true.
  EXPECT_TRUE(t->Cancel(std::chrono::seconds(1)));  // no processes: nothing to wait for
  EXPECT_TRUE(t->IsCanceled());
  EXPECT_EQ(StatusText(ExecutionStatus::kReady), "Task is ready to start");
  // Two tasks built from the same arguments still get different ids.
  EXPECT_NE(t->TaskId(), NewStartSuiteTask("e", nullptr, s, nullptr, conf, {}, {}, false)->TaskId());
}

// The G1 filter leaves two cases. After each AddTestRun nothing is signalled yet, and the signal
// value 1 appears only after the second AddResult and can be taken only once.
TEST(TaskTest, CompletesOnceWhenTheLastRunIsRecorded) {
  config::Config conf;
  auto t = NewStartSuiteTask("e", nullptr, TwoGroups(), nullptr, conf, {filter::NewGroupFilter({"G1"})}, {}, false);
  std::vector<std::string> sunk;
  t->SetResultSink([&](const RunPtr& r) { sunk.push_back(r->TestCase->Id); });
  for (const auto& tc : t->TestCases()) {
    auto run = std::make_shared<testrun::Testrun>();
    run->TestCase = tc;
    t->AddTestRun(run);
    EXPECT_FALSE(t->CompletionNotifier().TryTake().has_value());
    t->AddResult(run);
  }
  EXPECT_EQ(t->CompletionNotifier().TryTake(), 1);
  EXPECT_FALSE(t->CompletionNotifier().TryTake().has_value());
  EXPECT_EQ(sunk, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(t->Testruns().size(), 2u);
}

// Only cases of the listed group G1 get "--validate true", on both platforms, and the flags go
// after any existing arguments. G2 and the source suite keep their original arguments.
TEST(TaskTest, ValidationCopyKeepsFoldersAndAddsFlags) {
  auto s = TwoGroups();
  suite::Suite copy = ValidationCopy(*s, {"G1"});
  EXPECT_TRUE(copy.IsValidationSuite);
  EXPECT_FALSE(s->IsValidationSuite);
  const auto& a = copy.Groups[0].TestCases[0];
  EXPECT_EQ(a.DirPath, "/s/G1/A");
  EXPECT_EQ(a.Execution.Linux.Args, (std::vector<std::string>{"-a", "--validate", "true"}));
  EXPECT_EQ(a.Execution.Win.Args, (std::vector<std::string>{"--validate", "true"}));
  EXPECT_EQ(copy.Groups[1].TestCases[0].Execution.Linux.Args, (std::vector<std::string>{"-a"}));
  EXPECT_EQ(s->Groups[0].TestCases[0].Execution.Linux.Args, (std::vector<std::string>{"-a"}));
}

// Each listener blocks until `release` is set. If NotifyCompleted ran the listeners one after
// another, `called` would stop at 1 and the first wait would fail after 5 s.
TEST(CompletionNotifierTest, StartsEveryListenerWithoutWaiting) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int called = 0, finished = 0;
    bool release = false;
  };
  auto st = std::make_shared<State>();
  scheduler::CompletionNotifier n;
  for (int i = 0; i < 3; ++i)
    n.AddCompletionListener([st] {
      std::unique_lock l(st->mu);
      ++st->called;
      st->cv.notify_all();
      st->cv.wait(l, [&] { return st->release; });  // a slow listener must not hold the others
      ++st->finished;
      st->cv.notify_all();
    });
  n.NotifyCompleted();
  std::unique_lock l(st->mu);
  // wait_for releases the mutex while it waits, so the listeners can take it and count themselves.
  EXPECT_TRUE(st->cv.wait_for(l, std::chrono::seconds(5), [&] { return st->called == 3; }));
  st->release = true;
  st->cv.notify_all();
  EXPECT_TRUE(st->cv.wait_for(l, std::chrono::seconds(5), [&] { return st->finished == 3; }));
}

// Cancelling: a test case that has not learnt of the cancellation within the grace is ended
// then; one that has (it is cleaning up) gets the whole time limit.
TEST(TaskTest, CancelEndsATestCaseThatIgnoresTheCancellationAfterTheGrace) {
  config::Config conf;
  conf.ReportPath = "/rep";
  auto s = TwoGroups();
  auto t = NewStartSuiteTask("e", nullptr, s, nullptr, conf, {}, {}, false);
  // A short grace keeps the ignored case's end well before the 1500 ms check below.
  t->SetCancellationGrace(std::chrono::milliseconds(300));
  std::vector<std::shared_ptr<platform::Process>> procs;
  std::vector<RunPtr> runs;
  // Two real "sleep 30" processes are registered by pid, so the task's Cancel can find them
  // through the process registry.
  for (int i = 0; i < 2; ++i) {
    platform::ProcessOptions o;
    o.program = "sleep";
    o.args = {"30"};
    auto p = platform::StartProcess(o);
    ASSERT_TRUE(p) << p.error().message();
    std::shared_ptr<platform::Process> proc = std::move(*p);
    executor::RegisterProcess(proc->Pid(), proc);
    auto run = std::make_shared<testrun::Testrun>();
    run->TestCase = t->TestCases()[i];
    run->SetPID(proc->Pid());
    t->AddTestRun(run);
    procs.push_back(proc);
    runs.push_back(run);
  }
  // Only run 1 has seen the cancellation, so it gets the whole 2500 ms limit, while run 0 is ended
  // after the 300 ms grace.
  runs[1]->SetCancellationSeen();  // it polled: it is cleaning up
  const auto began = std::chrono::steady_clock::now();
  // Cancel blocks until its limit, so it runs on its own thread while the test watches the
  // processes.
  std::thread cancel =
      platform::StartThread("cancel", [&] { EXPECT_TRUE(t->Cancel(std::chrono::milliseconds(2500))); });
  EXPECT_TRUE(procs[0]->WaitFor(std::chrono::milliseconds(1500))) << "the one that ignores it is ended after the grace";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
  // A zero wait only checks that process 1 is still alive at this point.
  EXPECT_FALSE(procs[1]->WaitFor(std::chrono::milliseconds(0))) << "the one cleaning up is left to it";
  cancel.join();
  EXPECT_TRUE(procs[1]->WaitFor(std::chrono::seconds(1))) << "until the time limit";
  // Process 1 was left running until the 2500 ms limit, so at least that long has passed since
  // cancellation began.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2500));
  // Each process is unregistered and reaped, so no pid stays in the registry or as a zombie.
  for (const auto& p : procs) {
    executor::UnregisterProcess(p->Pid());
    (void)p->Wait();
  }
}

}  // namespace
}  // namespace task
