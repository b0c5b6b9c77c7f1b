/*
 * Tests the execution history listing and retry planning against hand-built store records. A
 * fixture makes a temporary results folder, points the report path at it and fixes "now", so the
 * checks on state, duration and folders are deterministic. SuiteRecord adds a suite run whose
 * report folder lives in that folder and may be created. The first test covers filtering, sorting,
 * state mapping, counts from stored results and from an old report, and both renderings. The
 * second covers retry plans, their errors and the run-suite options they produce.
 */
#include "vetra/command/history.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/path.h"

namespace command {
namespace {

using store::ExecutionRecord;

// A fixed "now" in milliseconds; every record time is an offset from it.
constexpr int64_t kNow = 1700000100000;

// A record with only the state, start and last-update fields, stored as decimal strings. With no
// suite run, it stands for a listing command or an older record.
ExecutionRecord Record(const std::string& id, const std::string& state, int64_t startedMs, int64_t lastUpdatedMs) {
  ExecutionRecord r;
  r.id = id;
  r.fields = {{store::kStateField, state},
              {store::kStartedMsField, std::to_string(startedMs)},
              {store::kLastUpdatedMsField, std::to_string(lastUpdatedMs)}};
  return r;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/history_test_XXXXXX";
    results_ = mkdtemp(tmpl);
    settings_.reportPath = results_;
    settings_.nowMs = kNow;
  }
  // Removes the folder and everything the tests wrote into it.
  void TearDown() override { std::filesystem::remove_all(results_); }

  ExecutionRecord SuiteRecord(const std::string& id, const std::string& state, int64_t startedMs,
                              int64_t lastUpdatedMs, bool withFolder) {
    ExecutionRecord r = Record(id, state, startedMs, lastUpdatedMs);
    // Every suite record runs DEMO 1.0.0 on demo-pool, with its report folder named after its id
    // inside the temporary results folder.
    r.run = store::SuiteRunRecord{"DEMO", "1.0.0", "demo-pool", "", base::path::Join(results_, id), "", {}, {}};
    // Without the folder, the record's reports read as deleted.
    if (withFolder) {
      EXPECT_TRUE(base::file::MkdirAll(r.run->reportDir));
    }
    return r;
  }

  std::string results_;
  HistorySettings settings_;
};

TEST_F(HistoryTest, ListsSuiteRunsNewestFirstWithStateCountsAndFolders) {
  std::vector<ExecutionRecord> records;
  // A finished run whose folder was deleted since.
  auto done = SuiteRecord("a-done", "stopped", kNow - 90000, kNow - 60000, false);
  // Passed 3, failed 1, errors 0, skipped 1, ended 61000 ms before now, with one failed case.
  done.result = store::SuiteResultRecord{3, 1, 0, 1, kNow - 61000, {{"g", "t"}}};
  records.push_back(done);
  // A retry of it, still running; and one whose process died without stopping.
  auto retry = SuiteRecord("b-retry", "running", kNow - 5000, kNow - 2000, true);
  retry.run->retryOf = "a-done";
  records.push_back(retry);
  // Its last update is 70000 ms old, beyond the 15000 ms heartbeat limit, so it lists as crashed.
  records.push_back(SuiteRecord("c-dead", "running", kNow - 80000, kNow - 70000, true));
  records.push_back(SuiteRecord("d-int", "interruptReported", kNow - 70000, kNow - 69000, true));
  // A listing command: no suite, no report; and a record older than the suite-run fields
  // whose results folder still holds its report.
  records.push_back(Record("e-list", "stopped", kNow - 1000, kNow - 900));
  // This record has no suite run, so only the report written next decides whether it is listed.
  records.push_back(Record("f-old", "crashReported", kNow - 100000, kNow - 99000));
  ASSERT_TRUE(base::file::MkdirAll(base::path::Join(results_, "f-old")));
  ASSERT_TRUE(base::file::WriteFile(
      base::path::Join(results_, "f-old", "OLD_Report.xml"),
      "<testsuites name=\"OLD results\" time=\"4\" tests=\"2\" failures=\"1\" skipped=\"0\" errors=\"0\" "
      "disabled=\"0\"><testsuite name=\"g\" package=\"\" tests=\"2\" failures=\"1\" time=\"4\" disabled=\"0\" "
      "errors=\"0\" skipped=\"0\"><testcase classname=\"c\" name=\"x\"></testcase><testcase classname=\"c\" "
      "name=\"y\"><failure type=\"t\">bad</failure></testcase></testsuite></testsuites>"));

  // e-list is dropped because it has neither a suite run nor a report, which leaves five.
  auto list = CollectExecutions(records, settings_);
  ASSERT_EQ(list.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  // Sorted by start time: -5000, -70000, -80000, -90000 and -100000 ms from now.
  EXPECT_EQ(ids, (std::vector<std::string>{"b-retry", "d-int", "c-dead", "a-done", "f-old"}));

  EXPECT_EQ(list[0].state, "running");
  EXPECT_EQ(list[0].retryOf, "a-done");
  // Still running, so the duration runs to now: 5000 ms.
  EXPECT_EQ(list[0].durationMs, 5000);
  EXPECT_FALSE(list[0].hasCounts);
  EXPECT_EQ(list[1].state, "interrupted");
  EXPECT_EQ(list[2].state, "crashed");  // stale heartbeat
  EXPECT_EQ(list[2].storedState, "running");
  EXPECT_TRUE(list[3].reportsDeleted);
  EXPECT_TRUE(list[3].hasCounts);
  EXPECT_EQ(list[3].failed, 1);
  // Taken from the stored end time: 90000 minus 61000 is 29000 ms.
  EXPECT_EQ(list[3].durationMs, 29000);
  EXPECT_EQ(list[4].suiteId, "OLD");
  EXPECT_EQ(list[4].state, "crashed");
  // Counted from the report: case x has no failure and passes, case y fails.
  EXPECT_EQ(list[4].passed, 1);
  EXPECT_EQ(list[4].failed, 1);
  EXPECT_FALSE(list[4].reportsDeleted);

  std::string table = ExecutionsTable(list);
  EXPECT_NE(table.find("(deleted) " + base::path::Join(results_, "a-done")), std::string::npos) << table;
  EXPECT_NE(table.find("DEMO 1.0.0"), std::string::npos);
  auto json = nlohmann::json::parse(ExecutionsJson(list));
  ASSERT_EQ(json.size(), 5u);
  EXPECT_EQ(json[0]["retryOf"], "a-done");
  // A running record has no totals, so JSON gives null.
  EXPECT_TRUE(json[0]["failed"].is_null());
  EXPECT_EQ(json[3]["reportsDeleted"], true);
  EXPECT_EQ(json[3]["passed"], 3);
  // The empty table still carries the message.
  EXPECT_NE(ExecutionsTable({}).find("No test suite executions recorded yet."), std::string::npos);
}

TEST_F(HistoryTest, RetryPlans) {
  auto done = SuiteRecord("a", "stopped", 1, 2, true);
  done.run->userDataFile = "ud.json";
  // Three failed cases across two groups, with t1 in both groups.
  done.result = store::SuiteResultRecord{1, 2, 1, 0, 2, {{"g1", "t1"}, {"g2", "t2"}, {"g2", "t1"}}};
  auto clean = SuiteRecord("b", "stopped", 1, 2, true);
  clean.result = store::SuiteResultRecord{4, 0, 0, 1, 2, {}};
  auto unfinished = SuiteRecord("c", "interruptReported", 1, 2, true);
  auto listing = Record("d", "stopped", 1, 2);
  std::vector<ExecutionRecord> records{done, clean, unfinished, listing};

  auto plan = PlanRetry(records, "a");
  ASSERT_TRUE(plan && *plan);
  // Duplicates are removed in first-seen order.
  EXPECT_EQ((*plan)->groupIds, (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ((*plan)->testIds, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ((*plan)->testCases.size(), 3u);

  auto nothing = PlanRetry(records, "b");
  ASSERT_TRUE(nothing);
  // A run with no failed cases gives no plan, and no error.
  EXPECT_FALSE(*nothing);

  const struct {
    const char* id;
    const char* wantError;
  } failures[] = {
      {"nope", "no execution with id \"nope\" is recorded"},
      {"c", "execution c ended before its test suite did (state interruptReported)"},
      {"d", "execution d did not record the test suite it ran"},
  };
  for (const auto& f : failures) {
    auto r = PlanRetry(records, f.id);
    ASSERT_FALSE(r) << f.id;
    EXPECT_NE(r.error().message().find(f.wantError), std::string::npos) << r.error().message();
  }

  cli::ParsedCommand flags;
  flags.name = "run-suite";
  flags.text["retry"] = "a";
  // Only the retry flag is set, so every option comes from the plan.
  auto options = RetryOptions(flags, **plan);
  ASSERT_TRUE(options) << options.error().message();
  EXPECT_EQ(options->Text("suite-id"), "DEMO_1.0.0");
  EXPECT_EQ(options->Text("pool-id"), "demo-pool");
  EXPECT_EQ(options->Text("userdata"), "ud.json");
  EXPECT_EQ(options->Text("upgrade-test-suite"), "n");
  flags.text["pool-id"] = "other-pool";
  // An explicit pool id overrides the plan's pool.
  EXPECT_EQ(RetryOptions(flags, **plan)->Text("pool-id"), "other-pool");

  for (const char* conflicting : {"suite-id", "userdata"}) {
    cli::ParsedCommand f = flags;
    f.text[conflicting] = "x";
    auto r = RetryOptions(f, **plan);
    ASSERT_FALSE(r) << conflicting;
    EXPECT_EQ(r.error().message(), std::string("--retry cannot be combined with --") + conflicting);
  }
  for (const char* conflicting : {"group-id", "test-id", "skip-group-id"}) {
    cli::ParsedCommand f = flags;
    f.lists[conflicting] = {"x"};
    EXPECT_FALSE(RetryOptions(f, **plan)) << conflicting;
  }
  cli::ParsedCommand upgrade = flags;
  // Uppercase is refused too, because the check lowercases the value.
  upgrade.text["upgrade-test-suite"] = "Y";
  EXPECT_FALSE(RetryOptions(upgrade, **plan));
}

}  // namespace
}  // namespace command
