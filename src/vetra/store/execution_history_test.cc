/*
 * Checks that listing the execution store returns every stored execution with its lifecycle
 * fields. The suite-run and suite-result fields are decoded when readable and left unset when a
 * record lacks them or holds damaged text, and the listing itself still succeeds. Each test gets a
 * fresh temporary folder and a database whose clock is fixed.
 */
#include "vetra/store/execution_history.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "vetra/store/db_manager.h"

namespace store {
namespace {

class ExecutionHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/exechistory_test_XXXXXX";
    dir_ = mkdtemp(tmpl);
    // The clock always returns 1700000000000, so every record's start time is that value, which
    // the listing test reads back through Millis.
    auto db = NewExecutionDatabase(dir_, [] { return int64_t{1700000000000}; });
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  void TearDown() override {
    // The folder's instance is killed before its files are removed.
    if (auto inst = GetOrCreateInstance(dir_)) (void)(*inst)->Kill(true);
    std::filesystem::remove_all(dir_);
  }
  const ExecutionRecord* Find(const std::vector<ExecutionRecord>& all, const std::string& id) {
    auto it = std::find_if(all.begin(), all.end(), [&](const ExecutionRecord& r) { return r.id == id; });
    // Returns a pointer into `all`, valid only while that vector lives and is not changed.
    return it == all.end() ? nullptr : &*it;
  }

  std::string dir_;
  std::shared_ptr<ExecutionDatabase> db_;
};

TEST_F(ExecutionHistoryTest, ListsNewAndOldRecordsAlike) {
  const std::string suiteRun = "0b5f7c1e-0000-11ee-8000-000000000001";
  const std::string old = "0b5f7c1e-0000-11ee-8000-000000000002";
  const std::string broken = "0b5f7c1e-0000-11ee-8000-000000000003";
  ASSERT_TRUE(db_->InsertNewExecution(suiteRun, "running"));
  SuiteRunRecord run{"DEMO", "1.0.0", "demo-pool", "user data.json", "/r/x", "prev-id", {"g1", "g2"}, {"t1"}};
  ASSERT_TRUE(WriteSuiteRun(*db_, suiteRun, run));
  SuiteResultRecord result{3, 1, 1, 2, 1700000005000, {{"g1", "t1"}, {"g2", "t9"}}};
  ASSERT_TRUE(WriteSuiteResult(*db_, suiteRun, result));
  ASSERT_TRUE(db_->UpdateExecution(suiteRun, {{kStateField, "stopped"}}, true));
  // A record written before suite runs were recorded, and one whose suite fields are damaged.
  ASSERT_TRUE(db_->InsertNewExecution(old, "crashReported"));
  ASSERT_TRUE(db_->InsertNewExecution(broken, "stopped"));
  // Here suiteId is a number where text is expected, and the result is not JSON at all, so neither
  // field decodes; the listing still succeeds and just leaves both unset.
  ASSERT_TRUE(db_->UpdateExecution(broken, {{kSuiteRunField, "{\"suiteId\": 7}"}, {kSuiteResultField, "not json"}},
                                   false));

  auto all = ListExecutionRecords(dir_);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  const ExecutionRecord* r = Find(*all, suiteRun);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Field(kStateField), "stopped");
  EXPECT_EQ(r->Millis(kStartedMsField), 1700000000000);
  ASSERT_TRUE(r->run);
  EXPECT_EQ(*r->run, run);
  ASSERT_TRUE(r->result);
  EXPECT_EQ(*r->result, result);

  const ExecutionRecord* o = Find(*all, old);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Field(kStateField), "crashReported");
  EXPECT_FALSE(o->run);
  EXPECT_FALSE(o->result);
  const ExecutionRecord* b = Find(*all, broken);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->run);
  EXPECT_FALSE(b->result);
  // Millis gives 0 for stored text that is not a number, here "not json".
  EXPECT_EQ(b->Millis(kSuiteResultField), 0);

  // The by-state index still works for the lifecycle's own queries.
  auto stopped = db_->GetExecutionsByState("stopped");
  ASSERT_TRUE(stopped);
  // Two records: the suite run moved to stopped and the damaged record inserted as stopped; the
  // crash-reported one is not counted.
  EXPECT_EQ(stopped->size(), 2u);
}

TEST_F(ExecutionHistoryTest, EmptyStoreListsNothing) {
  auto all = ListExecutionRecords(dir_);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->empty());
}

}  // namespace
}  // namespace store
