// Test seams of the qualification states: a context filled as run-suite fills it, a bus that
// keeps the Log events, a scheduler that "runs" test cases with scripted outcomes, and a
// reporter that records product features.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/config/config.h"
#include "vetra/device/types.h"
#include "vetra/qualstates/qual_states.h"
#include "vetra/report/reporter.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/validation_notifier.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"
#include "vetra/testrun/testrun.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"

namespace qualstates::testing {

// A Log event flattened for comparison. Fields are keyed by name, so a repeated name keeps its
// last value.
struct LoggedEvent {
  std::string level, message;
  std::map<std::string, std::string> fields;
};

class RecordingBus : public workflow::EventBus {
 public:
  // Any event that is not a Log fails the test through ASSERT_TRUE, which also returns before
  // recording anything.
  void Publish(std::shared_ptr<const workflow::Event> event) override {
    auto log = std::dynamic_pointer_cast<const workflow::Log>(event);
    ASSERT_TRUE(log);
    LoggedEvent e{log->Level, log->Message, {}};
    for (const auto& f : log->Fields) e.fields[f.Name] = f.Value;
    events.push_back(std::move(e));
  }
  // Accepts every subscriber and keeps none, so nothing receives published events.
  base::Status Subscribe(const std::string&, std::shared_ptr<workflow::Subscriber>, bool) override {
    return base::Ok();
  }
  // Messages of one level, in publish order.
  std::vector<std::string> Messages(const std::string& level) const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.level == level) out.push_back(e.message);
    return out;
  }
  std::vector<LoggedEvent> events;
};

// A fresh folder under the system temp directory, removed with everything in it when the object is
// destroyed.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vetra-qual-XXXXXX").string();
    // mkdtemp replaces the XXXXXX suffix inside tmpl's own buffer, which is why tmpl.data() is
    // passed.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// How the fake scheduler ends the run of one test case.
struct ScriptedRun {
  testrun::ExecutionResult result = testrun::ExecutionResult::kPassed;
  std::string validationFile = "{}";  // validationResult.json; empty: none written
};

// Marks every selected, not skipped test case as run, in order, and records what it saw.
class FakeScheduler : public scheduler::Scheduler {
 public:
  explicit FakeScheduler(std::string artifactsRoot) : root_(std::move(artifactsRoot)) {}

  // Runs synchronously. By the time it returns, each non-skipped test case has a Testrun added
  // both as run and as result, so callers can read task->Testruns() right away. Outcomes come from
  // script by test id, defaulting to a passed run with "{}" as validationResult.json.
  void ScheduleTask(std::shared_ptr<task::TestTask> t) override {
    tasks.push_back(t);
    int runs = 0;
    for (const auto& tc : t->TestCases()) {
      if (t->IsSkipped(*tc)) continue;
      ScriptedRun how = script.contains(tc->Id) ? script.at(tc->Id) : ScriptedRun{};
      auto run = std::make_shared<testrun::Testrun>();
      run->TaskId = t->TaskId();
      run->ExecId = t->ExecutionId();
      run->TestCase = tc;
      run->IsValidationSuite = t->IsValidationSuite();
      // Each run gets root/<group>_<test>. Reset gives every fixture reset its own root, so cases
      // of one table do not share files.
      run->TestArtifactsPath = base::path::Join(root_, tc->GroupId + "_" + tc->Id);
      EXPECT_TRUE(base::file::MkdirAll(run->TestArtifactsPath));
      if (!how.validationFile.empty()) {
        EXPECT_TRUE(base::file::WriteFile(base::path::Join(run->TestArtifactsPath, "validationResult.json"),
                                          how.validationFile));
      }
      run->SetReport({how.result});
      t->AddTestRun(run);
      t->AddResult(run);
      ++runs;
    }
    // Take is called only when at least one run was added; a task whose cases are all skipped
    // leaves the notifier alone.
    if (runs > 0) t->CompletionNotifier().Take();
  }
  void StopScheduling() override {}

  // Keyed by test id only, so the same id in two groups gets the same outcome.
  std::map<std::string, ScriptedRun> script;  // by test id
  std::vector<std::shared_ptr<task::TestTask>> tasks;

 private:
  std::string root_;
};

// One AddProductFeature call. The defaulted == compares all five fields, and operator<< lets gtest
// print mismatches.
struct FeatureCall {
  std::string name, value;
  bool isSupported, isRequired, isTested;
  bool operator==(const FeatureCall&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const FeatureCall& c) {
  return os << "{" << c.name << ", " << c.value << ", supported=" << c.isSupported << ", required=" << c.isRequired
            << ", tested=" << c.isTested << "}";
}

// Records AddProductFeature calls in order under a lock. Every other method returns Ok or an empty
// value, except GetJUnitGroupResult, which always fails.
class RecordingReporter : public report::Reporter {
 public:
  base::Status AddJUnitTestResult(const report::JUnitTestCaseResult&, testrun::Testrun&) override {
    return base::Ok();
  }
  void AddProductFeature(const std::string& name, const std::string& value, bool isSupported, bool isRequired,
                         bool isFeatureTested) override {
    std::lock_guard l(mu_);
    features.push_back({name, value, isSupported, isRequired, isFeatureTested});
  }
  base::Status AddTestResult(testrun::Testrun&) override { return base::Ok(); }
  base::Status CreateCohortReport(const config::Config&) override { return base::Ok(); }
  base::Status CreateJunitSuiteResultXml() override { return base::Ok(); }
  base::Status DeleteIntermediateReports() override { return base::Ok(); }
  report::JUnitTestSuiteResult FinalJunitSuiteResult() override { return {}; }
  base::Result<report::JUnitTestGroupResult> GetJUnitGroupResult(const std::string&) override {
    return base::Err("no groups");
  }
  report::Product Product() override { return {}; }
  std::optional<report::ProductFeatures> ProductFeatures() override { return std::nullopt; }
  std::string ReportSummary() override { return ""; }

  std::vector<FeatureCall> features;

 private:
  std::mutex mu_;
};

// A test case whose folder is /suites/<id> and whose command passes --id <id> on each platform, so
// cases differ only by id.
inline suite::TestCase MakeTestCase(const std::string& id) {
  suite::TestCase tc;
  tc.Id = id;
  tc.DirPath = "/suites/" + id;
  tc.Execution.Linux = {"./run", {"--id", id}};
  tc.Execution.Mac = {"./run", {"--id", id}};
  tc.Execution.Win = {"run.exe", {"--id", id}};
  return tc;
}

// Groups and their test ids.
inline std::shared_ptr<suite::Suite> MakeSuite(const std::string& id,
                                               const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
  // Suite version 1.0.0; groups and test cases keep the given order.
  auto s = std::make_shared<suite::Suite>();
  s->Id = id;
  s->Version = "1.0.0";
  for (const auto& [gid, tests] : groups) {
    suite::TestGroup g;
    g.Id = gid;
    for (const auto& t : tests) g.TestCases.push_back(MakeTestCase(t));
    s->Groups.push_back(std::move(g));
  }
  return s;
}

inline device::Device MakeDevice(const std::string& id, const std::string& protocol) {
  device::Device d;
  d.Id = id;
  d.Connectivity.Protocol = protocol;
  return d;
}

// A workflow context with every variable run-suite sets, over the given suite and pool.
class StateFixture : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A fresh context and fresh records, for each case of a table.
  void Reset() {
    // Everything is rebuilt so nothing leaks between table cases. A new context drops flags set by
    // the previous run, the suite is DEMO with G1 {T1, T2} and G2 {T3}, and the pool holds one ssh
    // device d1. The TempDir is shared, and the results and tests paths live under it.
    ctx = std::make_unique<workflow::DefaultContext>();
    bus.events.clear();
    suite = MakeSuite("DEMO", {{"G1", {"T1", "T2"}}, {"G2", {"T3"}}});
    pool = std::make_shared<device::DevicePool>();
    pool->Id = "pool1";
    pool->Devices.push_back(MakeDevice("d1", "ssh"));
    config = std::make_shared<config::Config>();
    config->ReportPath = base::path::Join(tmp.path(), "results");
    config->TestPath = base::path::Join(tmp.path(), "tests");
    // The counter gives each reset its own artifacts folder, such as artifacts-1 and then
    // artifacts-2.
    scheduler = std::make_shared<FakeScheduler>(base::path::Join(tmp.path(), "artifacts-" + std::to_string(++resets_)));
    taskManager = task::NewTaskManager();
    reporter = std::make_shared<RecordingReporter>();
    notifier = validationnotifier::NewValidationNotifier();
  }

  // Fills the context; call after adjusting the records above.
  void Fill(std::optional<std::vector<std::string>> specificGroups = std::nullopt,
            std::vector<std::string> specificTests = {}) {
    // Passes the current members to FillContext. userData is copied into a new const JSON here, so
    // edits to userData after Fill are not seen.
    states::RunVariables v;
    v.executionId = "exec-1";
    v.pool = pool;
    v.suite = suite;
    v.userData = std::make_shared<const nlohmann::json>(userData);
    v.config = config;
    v.scheduler = scheduler;
    v.taskManager = taskManager;
    v.reporter = reporter;
    v.validationNotifier = notifier;
    v.specificTestGroups = std::move(specificGroups);
    v.specificTestCases = std::move(specificTests);
    states::FillContext(*ctx, v);
  }

  // Builds a state of `type` from its JSON object and runs it once.
  workflow::ExecutionResult Run(const std::string& type, const std::string& json, Options options = {}) {
    // Builds a fresh set of builders with the given options each time. A missing type, or a
    // document the builder rejects, records a non-fatal failure and returns a default result
    // without running anything.
    auto builders = Builders(options);
    auto it = builders.find(type);
    EXPECT_NE(it, builders.end()) << type;
    if (it == builders.end()) return {};
    auto state = it->second->FromJson(json, nullptr);
    EXPECT_TRUE(state) << (state ? "" : state.error().message());
    if (!state) return {};
    return (*state)->Execute(*ctx, bus);
  }

  // Flag is true only for a bool true variable. IsSet is true for any non-null value, so a flag
  // stored as false still counts as set.
  bool Flag(const std::string& name) const { return ctx->Get(name).AsBool().value_or(false); }
  bool IsSet(const std::string& name) const { return !ctx->Get(name).IsNull(); }
  // Read back through the context, to check what Fill or a state stored there.
  std::shared_ptr<device::DevicePool> ContextPool() const { return states::Pool(*ctx); }
  std::shared_ptr<suite::Suite> ContextSuite() const { return states::Suite(*ctx); }

  TempDir tmp;
  std::shared_ptr<suite::Suite> suite;
  std::shared_ptr<device::DevicePool> pool;
  nlohmann::json userData = nlohmann::json::object();
  std::shared_ptr<config::Config> config;
  std::shared_ptr<FakeScheduler> scheduler;
  std::shared_ptr<task::TaskManager> taskManager;
  std::shared_ptr<RecordingReporter> reporter;
  std::shared_ptr<validationnotifier::ValidationNotifier> notifier;
  std::unique_ptr<workflow::DefaultContext> ctx;
  RecordingBus bus;

 private:
  int resets_ = 0;
};

}  // namespace qualstates::testing
