/*
 * Tests for the execution records over a store in a fresh temporary folder. The fixture gives the
 * database a clock that returns the member now_, so a test sets the stamp of each write by
 * assigning now_ first. Read dumps a whole bucket straight from the shared instance, so the tests
 * check the exact keys and values on disk, not just what the interface returns. The tests cover
 * insertion and the by-state index, moving the index on a state change, heartbeats, prefix
 * matching of states, process groups, rollback of a failed update, reading the files with an
 * outside tool, and concurrent use of one folder through two database objects.
 */
#include "vetra/store/execution_db.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using Bucket = std::map<std::string, std::string>;

class ExecutionDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/execdb_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The lambda reads now_ on every call, so later assignments to now_ change the times that get
    // stored.
    auto db = NewExecutionDatabase(dir_, [this] { return now_; });
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = *db;
  }
  void TearDown() override {
    // The folder maps to the same instance db_ uses; Kill(true) closes it and deletes its files so
    // the next test starts empty.
    if (auto inst = GetOrCreateInstance(dir_)) (void)(*inst)->Kill(true);
    fs::remove_all(dir_);
  }

  // The whole bucket as the store holds it.
  Bucket Read(const char* bucket) {
    Bucket out;
    auto inst = GetOrCreateInstance(dir_);
    EXPECT_TRUE(inst);
    EXPECT_TRUE((*inst)->View([&](Txn& t) -> base::Status {
      // An empty prefix matches the whole bucket.
      auto all = t.Scan(bucket, "");
      if (!all) return std::unexpected(all.error());
      out.insert(all->begin(), all->end());
      return base::Ok();
    }));
    return out;
  }

  std::string dir_;
  int64_t now_ = 1000;
  std::shared_ptr<ExecutionDatabase> db_;
};

TEST_F(ExecutionDbTest, InsertWritesFieldsAndStateIndex) {
  ASSERT_TRUE(db_->InsertNewExecution("E", "running"));
  // Both times are 1000 because the fixed clock gives the same value to startedMs and
  // lastUpdatedMs.
  EXPECT_EQ(Read(kExecsBucket), (Bucket{{"E_state", "running"}, {"E_startedMs", "1000"}, {"E_lastUpdatedMs", "1000"}}));
  EXPECT_EQ(Read(kExecsByStateBucket), (Bucket{{"running_E", "E"}}));
}

TEST_F(ExecutionDbTest, StoreFilesHoldTheRecordsForOtherTools) {
  ASSERT_TRUE(db_->InsertNewExecution("E", "running"));
  // mdb_dump reads the files on its own, as an operator inspecting internal/db would.
  auto tool = platform::LookPath("mdb_dump");
  // The test is skipped, not failed, on machines without the tool.
  if (!tool) GTEST_SKIP() << "mdb_dump is not installed";
  platform::ProcessOptions o;
  o.program = *tool;
  // mdb_dump prints the named database "execsByState" from the store folder in printable form.
  o.args = {"-p", "-s", kExecsByStateBucket, dir_};
  auto p = platform::StartProcess(o);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  std::vector<std::string> data;
  platform::LineReader lines((*p)->Stdout());
  bool in_data = false;
  while (auto l = lines.ReadLine()) {
    // In the dump, the lines between HEADER=END and DATA=END alternate key and value, each with a
    // leading space that is trimmed.
    if (*l == "HEADER=END") in_data = true;
    else if (*l == "DATA=END") in_data = false;
    else if (in_data) data.push_back(base::TrimSpace(*l));
  }
  EXPECT_EQ((*p)->Wait()->exit_code, 0);
  // The index is a named database in the file with key "running_E" and value "E", readable without
  // this code.
  EXPECT_EQ(data, (std::vector<std::string>{"running_E", "E"}));
}

TEST_F(ExecutionDbTest, UpdateMovesStateIndexAndHeartbeatRefreshesTime) {
  ASSERT_TRUE(db_->InsertNewExecution("E", "running"));
  now_ = 2000;
  // Empty assignments with a heartbeat change only lastUpdatedMs, to 2000.
  ASSERT_TRUE(db_->UpdateExecution("E", {}, true));  // a heartbeat
  now_ = 3000;
  // With heartbeat false, lastUpdatedMs stays 2000 even though the clock now reads 3000.
  ASSERT_TRUE(db_->UpdateExecution("E", {{"state", "panicked"}, {"stackTrace", "goroutine 1"}}, false));
  EXPECT_EQ(Read(kExecsByStateBucket), (Bucket{{"panicked_E", "E"}}));

  auto running = db_->GetExecutionsByState("running");
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(running->empty());
  auto panicked = db_->GetExecutionsByState("panicked");
  ASSERT_TRUE(panicked.has_value());
  // All four fields come back, stackTrace included, because it is now stored.
  EXPECT_EQ(*panicked, (std::map<std::string, ExecutionFields>{
                           {"E",
                            {{"state", "panicked"},
                             {"startedMs", "1000"},
                             {"lastUpdatedMs", "2000"},
                             {"stackTrace", "goroutine 1"}}}}));
}

TEST_F(ExecutionDbTest, ScanFindsEveryExecutionOfAStateOnly) {
  ASSERT_TRUE(db_->InsertNewExecution("A", "running"));
  ASSERT_TRUE(db_->InsertNewExecution("B", "running"));
  ASSERT_TRUE(db_->InsertNewExecution("C", "stopped"));
  ASSERT_TRUE(db_->InsertNewExecution("D", "runningLate"));  // shares a prefix, not the underscore
  auto running = db_->GetExecutionsByState("running");
  ASSERT_TRUE(running.has_value());
  std::vector<std::string> ids;
  for (const auto& [id, fields] : *running) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B"}));
  // A state no execution ever had gives an empty map, not an error.
  EXPECT_TRUE(db_->GetExecutionsByState("crashReported")->empty());
}

TEST_F(ExecutionDbTest, EmptyStoreGivesEmptyMap) {
  auto none = db_->GetExecutionsByState("running");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());
}

TEST_F(ExecutionDbTest, ProcessGroupsAreKeptPerExecutionUntilForgotten) {
  // A store from before process groups were recorded reads as none.
  auto none = db_->GetProcessGroups("E");
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(db_->RecordProcessGroup("E", 4321, "boot 77"));
  ASSERT_TRUE(db_->RecordProcessGroup("E", 12, "boot 78"));
  ASSERT_TRUE(db_->RecordProcessGroup("E2", 5, "boot 79"));  // "E2_" is not "E_"
  // Only E's groups come back, keyed by the number parsed from each key.
  EXPECT_EQ(db_->GetProcessGroups("E").value(), (std::map<int, std::string>{{12, "boot 78"}, {4321, "boot 77"}}));
  ASSERT_TRUE(db_->ForgetProcessGroup("E", 4321));
  ASSERT_TRUE(db_->ForgetProcessGroup("E", 999));  // never recorded: nothing to do
  EXPECT_EQ(db_->GetProcessGroups("E").value(), (std::map<int, std::string>{{12, "boot 78"}}));
  // The raw bucket shows the keys as "<id>_<pgid>", with E2's entry left alone.
  EXPECT_EQ(Read(kExecProcessGroupsBucket), (Bucket{{"E_12", "boot 78"}, {"E2_5", "boot 79"}}));
}

TEST_F(ExecutionDbTest, FailedWriteLeavesRecordAndIndexUntouched) {
  ASSERT_TRUE(db_->InsertNewExecution("E", "running"));
  now_ = 5000;
  // The state move succeeds inside the transaction, then a put fails: nothing may stick.
  auto st = db_->UpdateExecution("E", {{"state", "stopped"}, {std::string(600, 'f'), "x"}}, true);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("MDB_BAD_VALSIZE"));
  EXPECT_EQ(Read(kExecsByStateBucket), (Bucket{{"running_E", "E"}}));
  // Everything must roll back: the index still says running and lastUpdatedMs is still 1000, not
  // 5000.
  EXPECT_EQ(Read(kExecsBucket), (Bucket{{"E_state", "running"}, {"E_startedMs", "1000"}, {"E_lastUpdatedMs", "1000"}}));
}

TEST_F(ExecutionDbTest, ConcurrentHeartbeatsAndReadsOnTheSharedInstance) {
  ASSERT_TRUE(db_->InsertNewExecution("E", "running"));
  // A second database object over the same folder, on the real clock, that shares the one open
  // instance.
  auto other = NewExecutionDatabase(dir_);  // a second user of the same folder
  ASSERT_TRUE(other);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    // Even-numbered threads send heartbeats through db_ and odd ones scan through other, 50 calls
    // each.
    threads.push_back(platform::StartThread("db-user", [&, i] {
      for (int j = 0; j < 50; ++j) {
        bool ok = (i % 2 == 0) ? db_->UpdateExecution("E", {}, true).has_value()
                               : (*other)->GetExecutionsByState("running").has_value();
        if (!ok) ++failures;
      }
    }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Heartbeats never change the state, so the index still holds exactly one running execution.
  EXPECT_EQ(db_->GetExecutionsByState("running")->size(), 1u);
}

}  // namespace
}  // namespace store
