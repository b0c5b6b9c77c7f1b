/*
 * Exercises the test-run registry through its factory, and the Testrun record on its own. The
 * first two tests register start and end hooks and check when the hooks run, which of their errors
 * reach the caller, and what stays stored afterwards. The stop-all flag is checked once a store
 * has failed. The last two tests check which parts of a run survive ReleaseExecutionData, and the
 * texts given for results.
 */
#include "vetra/testrun/tracker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vetra/config/config.h"

namespace testrun {
namespace {

TEST(TrackerTest, StoreGetDeleteWithHooksInOrder) {
  auto sink = std::make_shared<base::log::MemorySink>();
  // The memory sink at info level captures the end hook's suppressed error, so the test can find
  // it in the sink's text after the delete.
  auto tracker = NewTestRunTracker(std::make_shared<base::log::Logger>("t", sink, base::log::Level::kInfo));
  std::vector<std::string> calls;
  // Registered with suppressErrors false, so an error from this hook would become StoreTestRun's
  // result.
  tracker->RegisterTestRunStartHook(
      [&](const std::string& id) -> base::Status {
        // A hook may look the run up: the tracker must not hold its lock here.
        if (!tracker->GetTestRun(id)) return base::Err("not visible");
        calls.push_back("connect " + id);
        return base::Ok();
      },
      false);
  // Registered with suppressErrors true: the hook's error is only logged, and DeleteTestRun still
  // succeeds.
  tracker->RegisterTestRunEndHook(
      [&](const std::string& id) -> base::Status {
        calls.push_back("disconnect " + id);
        return base::Err("link down");
      },
      true);
  auto run = std::make_shared<Testrun>();
  ASSERT_TRUE(tracker->StoreTestRun("G_T", run));
  // The second store under the same id fails and does not run the start hook again, so the calls
  // list ends with a single connect.
  EXPECT_EQ(tracker->StoreTestRun("G_T", run).error().message(), "a test run already exists with unique id 'G_T'");
  EXPECT_EQ(tracker->GetTestRun("G_T").value(), run);
  ASSERT_TRUE(tracker->DeleteTestRun("G_T"));  // the end hook's error is suppressed and logged
  EXPECT_NE(sink->Text().find("link down"), std::string::npos);
  EXPECT_EQ(tracker->GetTestRun("G_T").error().message(), "there is no stored test run with unique id 'G_T'");
  EXPECT_EQ(calls, (std::vector<std::string>{"connect G_T", "disconnect G_T"}));
}

TEST(TrackerTest, FailingStartHookKeepsTheRunStored) {
  // A null logger: this test's only hook reports its error to the caller rather than to the log.
  auto tracker = NewTestRunTracker(nullptr);
  tracker->RegisterTestRunStartHook([](const std::string&) { return base::Status(base::Err("unreachable device")); },
                                    false);
  // The start hook's error becomes StoreTestRun's result, yet the next check finds the run stored,
  // so the hook runs after the run is inserted.
  EXPECT_EQ(tracker->StoreTestRun("x", std::make_shared<Testrun>()).error().message(), "unreachable device");
  EXPECT_TRUE(tracker->GetTestRun("x").has_value());
  EXPECT_FALSE(tracker->ShouldAllTestRunsStop());
  tracker->SetShouldAllTestRunsStop();
  EXPECT_TRUE(tracker->ShouldAllTestRunsStop());
}

TEST(TestrunTest, ReleasedRunKeepsItsRecordButNotWhatOnlyItsProgramReads) {
  Testrun run;
  device::Device d;
  d.Id = "dut1";
  run.SetDevice(d);
  auto pool = std::make_shared<device::DevicePool>();
  pool->Id = "pool";
  pool->Devices = {d};
  run.DevicePool = pool;
  run.EnvironmentVariables = {"PATH=/bin", "VETRA_UNIQUE_ID=G_T"};
  run.SetReport({ExecutionResult::kFailed});
  config::Config cfg;
  cfg.ReportPath = "/results";
  suite::TestData td;
  td.LogFilePath = "/results/logs/G__T.log";
  // PopulateContext fills the context from the device, the pool, the test data and the
  // configuration; devicePool.devices comes out as a JSON array.
  ASSERT_TRUE(run.PopulateContext(td, cfg));
  ASSERT_TRUE(run.Context->PutValue("extra", nlohmann::json{{"kept", true}}));
  vetracontext::GetValueResult got;
  ASSERT_TRUE(run.Context->GetValue("devicePool.devices", &got));
  ASSERT_TRUE(got.Value && got.Value->is_array());

  // Release drops the environment variables and every context path PopulateContext wrote, but
  // keeps values that others put, the report and the device id.
  run.ReleaseExecutionData();
  EXPECT_TRUE(run.EnvironmentVariables.empty());
  for (const char* path : {"device", "resource", "devicePool", "userData", "testData", "config"}) {
    vetracontext::GetValueResult r;
    (void)run.Context->GetValue(path, &r);
    EXPECT_TRUE(!r.Value || r.Value->is_null()) << path;
  }
  vetracontext::GetValueResult extra;
  ASSERT_TRUE(run.Context->GetValue("extra.kept", &extra));
  EXPECT_TRUE(extra.Value && *extra.Value == true);  // only what the runner stored goes
  EXPECT_EQ(run.Report()->Result, ExecutionResult::kFailed);
  EXPECT_EQ(run.DeviceId(), "dut1");
  // A run with no device set reports an empty device id.
  EXPECT_EQ(Testrun().DeviceId(), "");
}

TEST(TestrunTest, ResultTexts) {
  EXPECT_EQ(ResultText(ExecutionResult::kPassed), "Test Passed Successfully");
  EXPECT_EQ(ResultText(ExecutionResult::kTimedOut), "Execution Timed Out");
  EXPECT_EQ(ResultText(ExecutionResult::kSkipped), "Test Skipped");
}

}  // namespace
}  // namespace testrun
