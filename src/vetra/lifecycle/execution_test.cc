#include "vetra/lifecycle/execution.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "vetra/metrics/metric.h"

namespace lifecycle {
namespace {

// In-memory records with the same state index behaviour as the real store.
class FakeRecords : public ExecutionDatabase {
 public:
  base::Result<std::map<std::string, ExecutionFields>> GetExecutionsByState(const std::string& state) override {
    std::lock_guard l(mu);
    std::map<std::string, ExecutionFields> out;
    for (const auto& [id, f] : rows)
      if (f.at("state") == state) out[id] = f;
    return out;
  }
  base::Status InsertNewExecution(const std::string& id, const std::string& state) override {
    return UpdateExecution(id, {{"state", state}, {"startedMs", "1000"}}, true);
  }
  base::Status UpdateExecution(const std::string& id, const ExecutionFields& a, bool heartbeat) override {
    std::lock_guard l(mu);
    ++updates;
    for (const auto& [k, v] : a) rows[id][k] = v;
    if (heartbeat) rows[id]["lastUpdatedMs"] = std::to_string(++clock);
    return base::Ok();
  }
  std::mutex mu;
  std::map<std::string, ExecutionFields> rows;
  int updates = 0;
  int clock = 5000;
};

class FakeGuard : public InstanceGuard {
 public:
  explicit FakeGuard(bool* held) : held_(held) {}
  std::string Key() const override { return "VETRA_test"; }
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
  EXPECT_EQ(m.Names(), (std::vector<std::string>{"vetra_crash", "vetra_panic"}));
  EXPECT_EQ(records_->rows["dead"]["state"], "crashReported");
  EXPECT_EQ(records_->rows["dead"]["lastUpdatedMs"], "34");  // no heartbeat on the dangling one
  EXPECT_EQ(records_->rows["boom"]["state"], "panicReported");
  EXPECT_EQ(records_->rows[e->ID()]["state"], "running");
  auto crash = m.Collected()[0]->MarshalJSON();
  EXPECT_NE(crash.find(R"("executionExtraInfo":"{\n\t\"startedMs\": 12\n}")"), std::string::npos) << crash;
  EXPECT_NE(crash.find(R"("lastUpdatedTimestampUnixMillisecond":34)"), std::string::npos) << crash;

  metrics::RecordingMetrics again;
  ASSERT_TRUE(e->GroomExecutionHistory(again));
  EXPECT_TRUE(again.Names().empty());
}

TEST_F(ExecutionTest, FailedSendMarksNothing) {
  records_->rows["dead"] = {{"state", "running"}, {"startedMs", "1"}, {"lastUpdatedMs", "2"}};
  auto e = Make();
  ASSERT_TRUE(e->Start());
  metrics::RecordingMetrics m;
  m.set_fail_send(true);
  auto s = e->GroomExecutionHistory(m);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "failed to send crashReported metric (send failed) - past execution issues will be reported later");
  EXPECT_EQ(records_->rows["dead"]["state"], "running");
}

}  // namespace
}  // namespace lifecycle
