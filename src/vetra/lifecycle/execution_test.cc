/*
 * Tests Execution against an in-memory store and a guard that shares one flag between instances,
 * so a second Execution sees the lock of the first. The cases cover start and stop, the
 * second-instance error, heartbeat updates that cease with Stop, and grooming that reports each
 * dead or panicked execution once and skips the current one. They also cover a failed metric send
 * that marks nothing and the ending of a real process group that a dead runner left. The fake
 * store stamps heartbeats from its own counter, not from real time.
 */
#include "vetra/lifecycle/execution.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "base/log.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {
namespace {

// In-memory records with the same state index behaviour as the real store.
class FakeRecords : public ExecutionDatabase {
 public:
  // Filters on the state field; every row must have one, since at throws for a missing key.
  base::Result<std::map<std::string, ExecutionFields>> GetExecutionsByState(const std::string& state) override {
    std::lock_guard l(mu);
    std::map<std::string, ExecutionFields> out;
    for (const auto& [id, f] : rows)
      if (f.at("state") == state) out[id] = f;
    return out;
  }
  base::Status InsertNewExecution(const std::string& id, const std::string& state) override {
    // Every inserted execution starts at 1000 ms and gets a heartbeat stamp, and the insert counts
    // as one update.
    return UpdateExecution(id, {{"state", state}, {"startedMs", "1000"}}, true);
  }
  // Counts each call in updates, which the heartbeat test polls. A heartbeat sets lastUpdatedMs
  // from a counter that starts by giving 5001.
  base::Status UpdateExecution(const std::string& id, const ExecutionFields& a, bool heartbeat) override {
    std::lock_guard l(mu);
    ++updates;
    for (const auto& [k, v] : a) rows[id][k] = v;
    if (heartbeat) rows[id]["lastUpdatedMs"] = std::to_string(++clock);
    return base::Ok();
  }
  base::Status RecordProcessGroup(const std::string& id, int pgid, const std::string& stamp) override {
    std::lock_guard l(mu);
    groups[id][pgid] = stamp;
    return base::Ok();
  }
  base::Status ForgetProcessGroup(const std::string& id, int pgid) override {
    std::lock_guard l(mu);
    groups[id].erase(pgid);
    return base::Ok();
  }
  // operator[] returns an empty map for an unknown id and adds that id.
  base::Result<std::map<int, std::string>> GetProcessGroups(const std::string& id) override {
    std::lock_guard l(mu);
    return groups[id];
  }
  std::mutex mu;
  std::map<std::string, ExecutionFields> rows;
  std::map<std::string, std::map<int, std::string>> groups;
  int updates = 0;
  int clock = 5000;
};

class FakeGuard : public InstanceGuard {
 public:
  explicit FakeGuard(bool* held) : held_(held) {}
  std::string Key() const override { return "VETRA_test"; }
  // Takes the shared flag when it is free; a second guard on the same flag reports already
  // running, as two runners of one installation would.
  LockResult TryLock(base::Error*) override {
    if (*held_) return LockResult::kAlreadyRunning;
    *held_ = true;
    return LockResult::kLocked;
  }
  base::Status Unlock() override {
    *held_ = false;
    return base::Ok();
  }
  bool* held_;
};

class ExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override { base::log::SetDefaultLogger(sink_); }
  // The interval defaults to zero, so no heartbeat thread runs unless a test asks for one.
  std::unique_ptr<Execution> Make(std::chrono::milliseconds hb = std::chrono::milliseconds(0)) {
    return std::make_unique<Execution>(
        std::make_unique<FakeGuard>(&held_),
        [this](const std::string&) -> base::Result<std::shared_ptr<ExecutionDatabase>> { return records_; },
        "/unused", hb);
  }
  std::shared_ptr<base::log::MemorySink> sink_ = std::make_shared<base::log::MemorySink>();
  std::shared_ptr<FakeRecords> records_ = std::make_shared<FakeRecords>();
  bool held_ = false;
};

TEST_F(ExecutionTest, StartStopAndSecondInstance) {
  auto first = Make();
  ASSERT_TRUE(first->Start());
  EXPECT_EQ(records_->rows[first->ID()]["state"], "running");
  auto second = Make();
  auto s = second->Start();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "another instance of VETRA is already running - please wait until it finishes and retry");
  // Stop returns the previous state and releases the guard, which the shared flag shows.
  EXPECT_EQ(first->Stop("stopped"), "running");
  EXPECT_EQ(records_->rows[first->ID()]["state"], "stopped");
  EXPECT_FALSE(held_);
  // A second stop only warns.
  EXPECT_EQ(first->Stop("interruptReported"), "stopped");
  EXPECT_EQ(records_->rows[first->ID()]["state"], "stopped");
  EXPECT_NE(sink_->Text().find("Attempted to stop execution while in stopped state - ignoring"), std::string::npos);
}

TEST_F(ExecutionTest, HeartbeatRefreshesLastUpdated) {
  auto e = Make(std::chrono::milliseconds(5));
  ASSERT_TRUE(e->Start());
  for (int i = 0; i < 400 && records_->updates < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // With a 5 ms interval, four updates mean the insert plus at least three heartbeats; after Stop
  // the count must not move for 30 ms.
  EXPECT_GE(records_->updates, 4);
  e->Stop("stopped");
  int after = records_->updates;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(records_->updates, after);
}

TEST_F(ExecutionTest, GroomingReportsOnceAndSkipsCurrent) {
  records_->rows["dead"] = {{"state", "running"}, {"startedMs", "12"}, {"lastUpdatedMs", "34"}};
  records_->rows["boom"] = {{"state", "panicked"}, {"startedMs", "x"}, {"stackTrace", "trace"}, {"lastUpdatedMs", "7"}};
  auto e = Make();
  ASSERT_TRUE(e->Start());
  metrics::RecordingMetrics m;
  ASSERT_TRUE(e->GroomExecutionHistory(m));
  // The running row is reported before the panicked one because the table lists running first.
  EXPECT_EQ(m.Names(), (std::vector<std::string>{"vetra_crash", "vetra_panic"}));
  EXPECT_EQ(records_->rows["dead"]["state"], "crashReported");
  EXPECT_EQ(records_->rows["dead"]["lastUpdatedMs"], "34");  // no heartbeat on the dangling one
  EXPECT_EQ(records_->rows["boom"]["state"], "panicReported");
  EXPECT_EQ(records_->rows[e->ID()]["state"], "running");
  auto crash = m.Collected()[0]->MarshalJSON();
  // startedMs "12" gives tab-indented extra info; the panicked row's "x" would carry 0 plus its
  // stack trace.
  EXPECT_NE(crash.find(R"("executionExtraInfo":"{\n\t\"startedMs\": 12\n}")"), std::string::npos) << crash;
  EXPECT_NE(crash.find(R"("lastUpdatedTimestampUnixMillisecond":34)"), std::string::npos) << crash;

  // A second grooming finds nothing, since both rows have moved to reported states.
  metrics::RecordingMetrics again;
  ASSERT_TRUE(e->GroomExecutionHistory(again));
  EXPECT_TRUE(again.Names().empty());
}

// Gone, or a zombie that nobody reaps.
bool IsDead(int pid) {
  // Reads the state letter two characters after the last ')' in /proc/<pid>/stat, because the
  // command name inside the parentheses may hold spaces or parentheses. A missing file means the
  // process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(ExecutionTest, RecordsItsProcessGroupsAndEndsThoseADeadRunnerLeft) {
  auto e = Make();
  ASSERT_TRUE(e->Start());
  // A test case whose leader died with its runner, leaving a child running in its group.
  platform::ProcessOptions o;
  o.program = "sh";
  // The shell prints the pid of its background sleep and then waits, so killing the shell leaves
  // the sleep running in the same group.
  o.args = {"-c", "sleep 60 & echo $!; wait"};
  o.record_group = true;
  auto leader = platform::StartProcess(o);
  ASSERT_TRUE(leader.has_value()) << leader.error().message();
  // The test uses the leader's pid as the group id.
  const int pgid = (*leader)->Pid();
  auto recorded = records_->GetProcessGroups(e->ID()).value();
  ASSERT_EQ(recorded.count(pgid), 1u);
  const std::string leaderStamp = recorded[pgid];
  auto line = platform::LineReader((*leader)->Stdout()).ReadLine();
  ASSERT_TRUE(line.has_value());
  const int child = std::stoi(*line);
  ::kill(pgid, SIGKILL);
  ASSERT_TRUE((*leader)->Wait());
  EXPECT_TRUE(records_->GetProcessGroups(e->ID())->empty());  // forgotten once reaped
  ASSERT_FALSE(IsDead(child));

  // What a runner killed at this moment would have left in the store.
  auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  // With a zero interval, a lastUpdatedMs of now puts the owner's end 2 s from now, after the
  // child started, so the group is taken as the dead runner's.
  records_->rows["dead"] = {{"state", "running"}, {"startedMs", "1"}, {"lastUpdatedMs", std::to_string(nowMs)}};
  records_->groups["dead"][pgid] = leaderStamp;
  // An earlier dead execution whose report cannot go out does not keep it alive.
  records_->rows["cannot-report"] = {{"state", "running"}, {"startedMs", "1"}, {"lastUpdatedMs", "2"}};
  metrics::RecordingMetrics m;
  m.set_fail_send(true);
  // Keys sort "cannot-report" first, so its send fails and grooming returns, yet the first pass
  // has already ended the group of "dead".
  EXPECT_FALSE(e->GroomExecutionHistory(m));
  for (int i = 0; i < 200 && !IsDead(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(IsDead(child));
  EXPECT_TRUE(records_->groups["dead"].empty());
  EXPECT_NE(sink_->Text().find("Ended 1 test process(es) left running by past execution"), std::string::npos);
  e->Stop("stopped");
}

TEST_F(ExecutionTest, FailedSendMarksNothing) {
  records_->rows["dead"] = {{"state", "running"}, {"startedMs", "1"}, {"lastUpdatedMs", "2"}};
  auto e = Make();
  ASSERT_TRUE(e->Start());
  metrics::RecordingMetrics m;
  m.set_fail_send(true);
  auto s = e->GroomExecutionHistory(m);
  ASSERT_FALSE(s);
  // The message names the target state, crashReported, not the metric; the row stays running for a
  // later grooming.
  EXPECT_EQ(s.error().message(),
            "failed to send crashReported metric (send failed) - past execution issues will be reported later");
  EXPECT_EQ(records_->rows["dead"]["state"], "running");
}

}  // namespace
}  // namespace lifecycle
