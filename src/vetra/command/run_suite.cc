/*
 * Runs the run-suite command. RunSuite gathers the services, turns an optional retry id into a
 * plan of groups and test ids, and parses the options into start commands. It then sets up
 * devices, connections and the server, asks the update questions and sweeps up what killed runs
 * left, before calling Execute for each command. Execute upgrades the suite, selects groups,
 * validates inputs, builds the reporter and runs the workflow. FinishRun writes the HTML report
 * and the history. The exit code reaches the shutdown queue from a setup failure, from the last
 * completion listener, or when nothing started.
 */
#include "vetra/command/run_suite.h"

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"
#include "jsonschema/jsonschema.h"
#include "vetra/assets/assets.h"
#include "vetra/command/history.h"
#include "vetra/command/progress.h"
#include "vetra/command/prompt.h"
#include "vetra/command/run_suite_options.h"
#include "vetra/command/sweep.h"
#include "vetra/command/service_manager.h"
#include "vetra/config/config.h"
#include "vetra/config/products.h"
#include "vetra/connect/manager.h"
#include "vetra/connect/registry.h"
#include "vetra/connect/filter.h"
#include "vetra/connect/store.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/lifecycle/early_exit.h"
#include "vetra/lifecycle/signal_handler.h"
#include "vetra/metrics/metric.h"
#include "vetra/releases/product_info.h"
#include "vetra/releases/update_check.h"
#include "vetra/report/html_report.h"
#include "vetra/report/reporter.h"
#include "vetra/report/test_level_reporter.h"
#include "vetra/scheduler/completion_notifier.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/validation_notifier.h"
#include "vetra/server/server.h"
#include "vetra/server/server_config.h"
#include "vetra/qualstates/qual_states.h"
#include "vetra/states/suite_states.h"
#include "vetra/states/vars.h"
#include "vetra/suite/suite_manager.h"
#include "vetra/store/exec_test_suite_version_db.h"
#include "vetra/store/execution_history.h"
#include "vetra/testrun/tracker.h"
#include "vetra/updater/auto_update.h"
#include "vetra/workflow/manager.h"
#include "vetra/workflow/value.h"

namespace command {

namespace log = base::log;

namespace {

// What the suite run needs beyond the start command.
struct RunComponents {
  std::shared_ptr<suite::SuiteManager> suites;
  std::shared_ptr<device::Manager> devices;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::shared_ptr<task::TaskManager> taskManager;
  std::shared_ptr<executor::Executor> executor;
  std::shared_ptr<server::VETRAServer> server;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<metrics::MetricClient> metrics;
  std::unique_ptr<updater::TestSuiteAutoUpdate> updater;
  // Preset answers to the update prompts, filled while the options are parsed.
  PromptAnswers answers;
  std::shared_ptr<store::ExecutionDatabase> history;  // null: the run is not recorded
  std::shared_ptr<lifecycle::EarlyExitManager> earlyExit;
};

// The workflow can build both the general suite states and the qualification states.
workflow::StateBuilders SuiteStateBuilders() {
  auto builders = states::Builders();
  builders.merge(qualstates::Builders());
  return builders;
}

// Features {A,1,2} and {B,2,0} give "{Features:[{Name:A Version:1 JobSlots:2} {Name:B Version:2
// JobSlots:0}]}"; this text is both the message line and the key used to remove duplicates.
std::string FeatureListText(const std::vector<suite::GlobalResourceFeature>& features) {
  std::vector<std::string> items;
  for (const auto& f : features)
    items.push_back(base::Sprintf("{Name:%s Version:%s JobSlots:%d}", f.Name, f.Version, f.JobSlots));
  return "{Features:[" + base::Join(items, " ") + "]}";
}

// Every test case of the selected groups must find resource devices for what it requires.
base::Status CheckRequiredResources(const config::Config& config, const suite::Suite& s,
                                    const std::optional<std::vector<std::string>>& groups) {
  auto resources = device::LoadGlobalResourcesConfig(base::path::Join(config.ConfigFiles.Root, "resource.json"));
  if (!resources) return base::Err(resources.error());
  // With no global resources configured, nothing is checked.
  if (resources->empty()) return base::Ok();
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const auto& g : s.Groups) {
    // A nullopt selection means every group of the suite.
    if (groups && std::find(groups->begin(), groups->end(), g.Id) == groups->end()) continue;
    for (const auto& tc : g.TestCases) {
      // A test case is fine when it requires nothing or when its requirements match the resources.
      // Otherwise each of its requirements is listed, once across all test cases, in the order
      // first seen.
      if (tc.RequiredResources.empty() || device::MatchGlobalResources(*resources, tc.RequiredResources)) continue;
      for (const auto& r : tc.RequiredResources) {
        std::string line = FeatureListText(r.Features);
        if (seen.insert(line).second) missing.push_back(line);
      }
    }
  }
  if (missing.empty()) return base::Ok();
  return base::Err("failed to find the following required resources with features to run : \n" +
                   base::Join(missing, "\n"));
}

// What failed or errored, once per test case, in report order.
std::vector<store::TestCaseRef> FailedTestCases(const report::JUnitTestSuiteResult& root) {
  std::vector<store::TestCaseRef> out;
  for (const auto& g : root.Groups)
    for (const auto& c : g.TestCases) {
      auto kind = report::KindOf(c);
      if (kind != report::CaseKind::kFailed && kind != report::CaseKind::kError) continue;
      // The key is the group name with the test id, falling back to the case name when the id is
      // empty; a repeated key is kept only once.
      store::TestCaseRef ref{g.Name, c.TestId.empty() ? c.Name : c.TestId};
      if (std::find(out.begin(), out.end(), ref) == out.end()) out.push_back(std::move(ref));
    }
  return out;
}

// The end of a suite run: report.html beside the JUnit report, and the outcome in the history.
// `interruptedBy`: the early exit's reason when the run ends early, "" otherwise.
void FinishRun(const StartParam& p, const suite::Suite& s, report::Reporter& reporter, const config::Config& config,
               store::ExecutionDatabase* history, std::chrono::system_clock::time_point start,
               const std::string& interruptedBy = "") {
  // Report and history failures are logged, not returned, so an end of run always gets as far as
  // it can.
  auto console = log::Console();
  const auto root = reporter.FinalJunitSuiteResult();
  const auto end = std::chrono::system_clock::now();
  report::HtmlReportInput html;
  html.executionId = p.executionId;
  html.suiteId = s.Id;
  html.suiteVersion = s.Version;
  html.suiteTitle = s.Title;
  html.poolId = p.poolId;
  html.retryOf = p.RetryOf;
  html.interruptedBy = interruptedBy;
  // The HTML report links to the JUnit report by this name, suiteId followed by "_Report.xml".
  html.junitReportName = s.Id + "_Report.xml";
  html.start = start;
  html.end = end;
  html.root = &root;
  html.runs = reporter.TestRunSpans();
  const std::string execDir = base::path::Join(config.ReportPath, p.executionId);
  if (auto st = report::WriteHtmlReport(execDir, html); !st)
    console->Error("unable to write the HTML report", {{"executionId", p.executionId}, {"err", st.error()}});
  else
    console->Info(base::Sprintf("Path to HTML Report: %s", base::path::Join(execDir, report::kHtmlReportFileName)));

  // Without an execution history, only the HTML report is written.
  if (!history) return;
  store::SuiteResultRecord result;
  for (const auto& g : root.Groups)
    for (const auto& tc : g.TestCases) {
      switch (report::KindOf(tc)) {
        case report::CaseKind::kFailed: ++result.failed; break;
        case report::CaseKind::kError: ++result.errors; break;
        case report::CaseKind::kSkipped: ++result.skipped; break;
        // Every kind other than failed, error or skipped counts as passed.
        default: ++result.passed;
      }
    }
  result.endedMs = base::UnixMillis(end);
  result.failedTestCases = FailedTestCases(root);
  if (auto st = store::WriteSuiteResult(*history, p.executionId, result); !st)
    console->Error("unable to record the suite result in the execution history", {{"err", st.error()}});
}

// Executes one start command: group selection, checks, reporter, workflow to its end.
base::Status Execute(const StartSuiteCommand& cmd, RunComponents& c, ServiceManager& services,
                     scheduler::CompletionNotifier& completion, std::atomic<bool>& reportsFailed) {
  auto console = log::Console();
  const StartParam& p = cmd.params;
  // The upgrade may move the run to another suite id or version; its download prompt uses the
  // update time-out and the preset answer for suite updates.
  auto upgrade = c.updater->Upgrade(
      updater::TestSuiteUpdateInfo{p.suiteId, p.poolId, p.suiteVersion, p.UserDataFileName}, *c.config, *c.suites,
      *c.metrics,
      updater::DownloadHandle{TimedConsolePrompter(std::chrono::seconds(releases::kUpdatePromptSeconds)),
                              c.answers.forceTestSuiteUpdate});
  if (!upgrade) return base::Err(upgrade.error());
  std::string suiteId = upgrade->SuiteID, version = upgrade->SuiteVersion;
  bool usableForQualification = upgrade->QualificationRun;
  // A changed version means new suite files on disk. The suite manager is reloaded and handed to
  // the services, so this command and the later ones look up the upgraded suite.
  if (version != p.suiteVersion) {
    auto reloaded = suite::NewSuiteManager(c.config->TestPath);
    if (!reloaded) {
      console->Error(reloaded.error().message());
      return base::Err(reloaded.error());
    }
    c.suites = *reloaded;
    services.SetSuiteManager(c.suites);
  }

  auto found = c.suites->SearchSuites(suiteId, version);
  if (!found) {
    console->Error(found.error().message());
    return base::Err(found.error());
  }
  const suite::Suite& s = **found;

  std::optional<std::vector<std::string>> selection;
  // Ids are checked against the upgraded suite id and version, and all invalid ones are reported
  // in one error.
  auto checkGroups = [&](const std::vector<std::string>& ids) -> base::Status {
    std::vector<std::string> invalid;
    for (const auto& id : ids)
      if (!c.suites->SearchGroup(id, suiteId, version)) invalid.push_back(id);
    if (invalid.empty()) return base::Ok();
    auto e = base::Errorf(
        "invalid group Ids provided: %s. Please provide valid group Ids. You can run the 'list-groups' command to see "
        "all the valid group Ids",
        base::Join(invalid, ", "));
    console->Error(e.message());
    return base::Err(e);
  };
  // Group ids win over skipped ids. Skipping B of groups A, B, C selects {A, C}; skipping every
  // group leaves the selection at nullopt, which the checks and the workflow take as the whole
  // suite.
  if (!p.groupIds.empty()) {
    if (auto st = checkGroups(p.groupIds); !st) return st;
    selection = p.groupIds;
  } else if (!p.skipGroupIds.empty()) {
    if (auto st = checkGroups(p.skipGroupIds); !st) return st;
    std::vector<std::string> rest;
    for (const auto& g : s.Groups)
      if (std::find(p.skipGroupIds.begin(), p.skipGroupIds.end(), g.Id) == p.skipGroupIds.end()) rest.push_back(g.Id);
    if (!rest.empty()) selection = rest;
  }

  auto pool = c.devices->GetDevicePool(p.poolId);
  if (!pool) {
    console->Error(pool.error().message());
    return base::Err(pool.error());
  }

  if (s.UserDataSchema) {
    // Without user data, the schema is checked against JSON null, so a schema that requires user
    // data fails here.
    std::string bytes = p.userData ? base::json::Dump(*p.userData) : "null";
    if (auto st = jsonschema::Validate(*s.UserDataSchema, bytes); !st) {
      auto e = base::Errorf("Failed to verify input userdata file \n %s", st.error());
      console->Error(e.message());
      return base::Err(e);
    }
  }

  if (auto st = CheckRequiredResources(*c.config, s, selection); !st) {
    console->Error(st.error().message());
    return st;
  }

  workflow::ManagerOptions wopts;
  // Every state-machine JSON that the workflow registers is checked against the bundled validator
  // first.
  wopts.validator = [](std::string_view json) { return assets::ValidateStateMachineJson(json); };
  auto manager = workflow::NewWorkflowManager(SuiteStateBuilders(), wopts);

  // Only an unfiltered group selection of a suite that the upgrade marks usable counts as
  // qualification; test-id filters do not affect this.
  bool qualification = p.groupIds.empty() && p.skipGroupIds.empty() && usableForQualification;
  report::ReportInput input;
  input.ExecutionId = p.executionId;
  input.Suite = s;
  input.ReportPath = c.config->ReportPath;
  input.StartTime = std::chrono::system_clock::now();
  input.DevicePool = (*pool)->Pool();
  input.Userdata = p.userData;
  input.QualificationRun = qualification;
  input.RetryOf = p.RetryOf;
  // Kept before `input` is moved into the reporter, for FinishRun and for the early-exit writer.
  const auto startTime = input.StartTime;
  auto reporter = report::NewReporter(std::move(input), c.executor->Metrics());
  if (c.history) {
    // The run is recorded before the workflow starts, so a killed run still has a record; a failed
    // write is only logged.
    store::SuiteRunRecord record{suiteId, version, p.poolId, p.UserDataFileName,
                                 base::path::Join(c.config->ReportPath, p.executionId), p.RetryOf, p.groupIds,
                                 p.testIds};
    if (auto st = store::WriteSuiteRun(*c.history, p.executionId, record); !st)
      console->Error("unable to record the suite run in the execution history", {{"err", st.error()}});
  }
  // From here on, results that the server receives go to this run's reporter.
  report::SetSuiteLevelReporter(reporter);
  c.server->Config()->SetResultReporter(report::NewTestLevelReporter(log::GetOrConsole(log::kServerLog), reporter));

  // Registered under the name used by the subscription and StartWorkflow below; a parse error
  // returns before any report writer is added.
  if (auto st = manager->RegisterStateMachineFromJson("Workflow", s.StateMachine); !st) {
    console->Error("state machine cannot be parsed", {{"err", st.error()}});
    return st;
  }
  if (auto st = manager->Subscribe(states::NewLogSubscriber(), "Workflow", workflow::kLogEventType, true); !st)
    return st;

  states::RunVariables vars;
  vars.executionId = p.executionId;
  vars.pool = std::make_shared<device::DevicePool>((*pool)->Pool());
  vars.suite = std::make_shared<suite::Suite>(s);
  vars.userData = p.userData;
  vars.config = c.config;
  vars.scheduler = c.scheduler;
  vars.taskManager = c.taskManager;
  vars.reporter = reporter;
  vars.validationNotifier = validationnotifier::NewValidationNotifier();
  vars.testSuiteCanBeUsedForQualification = usableForQualification;
  // The device type comes from the first device's protocol, and is empty for an empty pool.
  vars.deviceType = vars.pool->Devices.empty() ? "" : vars.pool->Devices[0].Connectivity.Protocol;
  vars.stopOnFirstFailure = p.StopOnFirstFailure;
  vars.specificTestGroups = selection;
  vars.specificTestCases = p.testIds;
  workflow::DefaultContext ctx;
  states::FillContext(ctx, vars);
  // An early exit writes the reports once the workflow, which hands the cancelled runs to the
  // reporter, has returned (or after a bound), unless the run has got to writing its own: then
  // it waits (bounded) for them to be complete before the process ends.
  enum ReportPhase : int { kNone, kWorkflowDone, kRunWriting, kRunWrote, kEarlyExit };
  // Shared with the early-exit writer, which may run on another thread after Execute has returned;
  // it decides whether the run or the early exit writes the reports.
  auto phase = std::make_shared<std::atomic<int>>(kNone);
  if (c.earlyExit) {
    // Everything the writer needs is captured by value or by shared pointer, so it never touches
    // Execute's stack.
    c.earlyExit->AddReportWriter([p, suitePtr = *found, reporter, config = c.config, history = c.history, startTime,
                                  phase](const std::string& reason) {
      // Waits up to 600 × 50 ms = 30 s for the workflow to return or for the run to start writing.
      for (int i = 0; i < 600 && phase->load() == kNone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int expected = phase->load();
      // When the run has already claimed the writing, or the claim is lost to it, the writer waits
      // up to another 30 s while the phase is kRunWriting, then returns without writing. From
      // kNone (after the 30 s) or kWorkflowDone it takes kEarlyExit and writes the JUnit and HTML
      // reports with the reason.
      if ((expected != kNone && expected != kWorkflowDone) || !phase->compare_exchange_strong(expected, kEarlyExit)) {
        for (int i = 0; i < 600 && phase->load() == kRunWriting; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      if (auto st = reporter->CreateJunitSuiteResultXml(); !st)
        log::Console()->Error("unable to write the JUnit report of the interrupted run", {{"err", st.error()}});
      FinishRun(p, *suitePtr, *reporter, *config, history.get(), startTime, reason);
    });
  }
  manager->StartWorkflow("Workflow", &ctx);
  int expected = kNone;
  // An interrupt under way writes the reports itself and ends the process.
  if (c.earlyExit && c.earlyExit->HasBegun()) {
    phase->compare_exchange_strong(expected, kWorkflowDone);
    return base::Ok();
  }
  // Fails only when the early exit already holds kEarlyExit; it then writes the reports, and the
  // run must not write them a second time.
  if (!phase->compare_exchange_strong(expected, kRunWriting)) return base::Ok();
  FinishRun(p, s, *reporter, *c.config, c.history.get(), startTime);
  // Ends the early-exit writer's wait if an interrupt comes now.
  phase->store(kRunWrote);
  if (states::Flag(ctx, states::kRunFailed)) reportsFailed = true;
  // A report that could not be written fails the run; the summary, which the report state
  // leaves out then, names it.
  if (!reporter->UnwrittenReports().empty()) {
    console->Info(base::Sprintf("\n%s", reporter->ReportSummary()));
    reportsFailed = true;
  }
  // Runs the completion listener, which ends the suite timer and counts this command down toward
  // the exit code.
  completion.NotifyCompleted();
  return base::Ok();
}

constexpr char kStoreDir[] = "../internal/db";

// The retry's plan and its run-suite options; a plan of nullopt when nothing failed.
base::Result<std::pair<std::optional<RetryPlan>, cli::ParsedCommand>> PrepareRetry(const cli::ParsedCommand& flags,
                                                                                   const std::string& retryId,
                                                                                   suite::SuiteManager& suites) {
  // Planning reads the recorded runs from the execution store directory.
  auto records = store::ListExecutionRecords(kStoreDir);
  if (!records) return base::Err(records.error());
  auto plan = PlanRetry(*records, retryId);
  if (!plan) return base::Err(plan.error());
  // Nothing failed in that execution: no plan, and the flags are passed through unchanged.
  if (!*plan) return std::make_pair(std::optional<RetryPlan>(), flags);
  const auto& run = (*plan)->run;
  // A retry needs the exact suite version that the retried execution ran.
  if (!suites.SearchSuites(run.suiteId, run.suiteVersion))
    return base::Err(base::Sprintf(
        "test suite %s version %s that execution %s ran is no longer installed; install that version to retry it",
        run.suiteId, run.suiteVersion, retryId));
  auto options = RetryOptions(flags, **plan);
  if (!options) return base::Err(options.error());
  return std::make_pair(std::move(*plan), std::move(*options));
}

// Test cases are selected by id across the retried groups: a test case that shares its id
// with a failed one of another group runs again too. Say so rather than surprise.
void WarnAboutRetrySelection(const RetryPlan& plan, suite::SuiteManager& suites) {
  auto found = suites.SearchSuites(plan.run.suiteId, plan.run.suiteVersion);
  if (!found) return;
  // Only test cases in the retried groups whose id is among the retried ids but whose group and id
  // pair did not fail are warned about. With failures (G1,t1) and (G2,t2), a passed t1 in G2 also
  // runs again.
  for (const auto& g : (*found)->Groups) {
    if (std::find(plan.groupIds.begin(), plan.groupIds.end(), g.Id) == plan.groupIds.end()) continue;
    for (const auto& tc : g.TestCases) {
      if (std::find(plan.testIds.begin(), plan.testIds.end(), tc.Id) == plan.testIds.end()) continue;
      if (std::find(plan.testCases.begin(), plan.testCases.end(), store::TestCaseRef{g.Id, tc.Id}) !=
          plan.testCases.end())
        continue;
      log::Console()->Warn(base::Sprintf("Test case %s of group %s passed in execution %s but runs again: it shares "
                                         "its id with a test case that failed in another group",
                                         tc.Id, g.Id, plan.executionId));
    }
  }
}

}  // namespace

base::Status RunSuite(const std::string& executionId, const cli::ParsedCommand& flags, ServiceManager& services,
                      base::BlockingQueue<int>& shutdown, bool cleanupOnly) {
  auto console = log::Console();
  // Every early return puts its exit code on the shutdown queue and returns the status.
  auto finish = [&](int code, base::Status st = base::Ok()) {
    shutdown.Put(code);
    return st;
  };
  auto suites = services.SuiteManagerInstance();
  if (!suites) return finish(1, base::Err(suites.error()));
  auto devices = services.DeviceManagerInstance();
  if (!devices) return finish(1, base::Err(devices.error()));

  auto metrics = services.ExecutorInstance()->Metrics();
  std::shared_ptr<store::ExecutionDatabase> history;
  // The history is optional: when it cannot be opened, the run goes on unrecorded.
  if (auto db = store::NewExecutionDatabase(kStoreDir)) history = *db;
  else console->Error("Unable to open the execution history", {{"err", db.error()}});

  std::optional<RetryPlan> retry;
  cli::ParsedCommand options = flags;
  if (std::string retryId = flags.Text("retry"); !retryId.empty()) {
    auto plan = PrepareRetry(flags, retryId, **suites);
    if (!plan) {
      console->Error("Unable to retry execution", {{"executionId", retryId}, {"err", plan.error()}});
      return finish(1, base::Err(plan.error()));
    }
    // A retry with nothing to retry ends with exit code 0 and runs nothing.
    if (!plan->first) {
      console->Info(base::Sprintf("Execution %s has no failed or errored test cases: nothing to retry", retryId));
      return finish(0);
    }
    retry = std::move(plan->first);
    options = std::move(plan->second);
  }

  PromptAnswers answers;
  // Parses the retry's options when a retry is under way, otherwise the given flags, and fills the
  // preset prompt answers.
  auto commands =
      ParseRunSuiteOptions(options, executionId, *services.Config(), **suites, **devices, *metrics, &answers);
  if (!commands) {
    console->Error("Unable to parse run-suite command", {{"err", commands.error()}});
    console->Info("You could type vetra run-suite -h,--help to learn more about run-suite options");
    return finish(1, base::Err(commands.error()));
  }
  if (retry) {
    // The retry plan overrides the groups, test ids and retry link of every command.
    for (auto& cmd : *commands) {
      cmd.params.groupIds = retry->groupIds;
      cmd.params.testIds = retry->testIds;
      cmd.params.RetryOf = retry->executionId;
    }
    WarnAboutRetrySelection(*retry, **suites);
    console->Info(base::Sprintf("Retrying %d failed or errored test case(s) of execution %s",
                                static_cast<int64_t>(retry->testCases.size()), retry->executionId));
  }
  // The first command's suite and pool drive the device setup, the metrics, the update checks and
  // the sweep.
  const std::string& suiteId = (*commands)[0].params.suiteId;
  const std::string& poolId = (*commands)[0].params.poolId;
  metrics->AddDimension("suiteId", metrics::DimensionKind::kText, suiteId);

  auto info = (*devices)->GetDeviceAndResourceInfo(poolId);
  if (!info) {
    console->Error("Unable to setup devices", {{"err", info.error()}});
    return finish(1, base::Err(info.error()));
  }
  if (auto st = (*devices)->CheckForSuiteSpecificAttributes(suiteId, poolId); !st) {
    console->Error("Unable to check device attributes", {{"err", st.error()}});
    return finish(1, st);
  }

  auto serverLogger = log::GetOrConsole(log::kServerLog);
  connectable::TransportSettings transport;
  transport.knownHostsPath = connectable::KnownHostsPath(services.Config()->VetraRootPath);
  auto store = connectable::NewStore(info->Devices, info->Resources, connectable::NewTransportRegistry(transport),
                                     serverLogger);
  if (!store) {
    console->Error("Unable to setup devices", {{"err", store.error()}});
    return finish(1, base::Err(store.error()));
  }
  auto tracker = testrun::NewTestRunTracker(serverLogger);
  // Connections go through a filter built on the test-run tracker, and the tracker's hooks are
  // tied to the connection manager.
  auto connections = connectable::NewManager(connectable::NewTestRunFilter(tracker), *store, serverLogger);
  connectable::RegisterTrackerHooks(*tracker, connections);

  auto suiteVersionRecord = store::NewExecTestSuiteVersionDb(kStoreDir);
  if (!suiteVersionRecord) {
    console->Error("Unable to open the test suite version record", {{"err", suiteVersionRecord.error()}});
    return finish(1, base::Err(suiteVersionRecord.error()));
  }

  RunComponents c;
  c.history = history;
  c.updater = updater::NewTestSuiteAutoUpdate(*suiteVersionRecord);
  c.answers = answers;
  c.metrics = metrics;
  c.suites = *suites;
  c.devices = *devices;
  c.config = services.Config();
  c.taskManager = services.TaskManagerInstance();
  c.executor = services.ExecutorInstance();
  c.server = services.ServerInstance(connections, tracker, nullptr, serverLogger,
                                     console);
  auto earlyExit = services.EarlyExitManagerInstance(tracker);
  c.earlyExit = earlyExit;
  c.scheduler = services.SchedulerInstance(tracker);
  services.SignalHandlerInstance()->SetupCloseHandler();

  // The policy-template question is asked only when the metrics API cannot be reached; choosing to
  // update ends the command with 0 before anything runs.
  if (!metrics->IsAPIAccessible()) {
    auto product = releases::GetSuiteInfo(c.config->TestPath);
    if (product && ChooseToUpdateTemplate(product->Name, answers.forceManagedPolicyUpdate, TimedConsolePrompter()))
      return finish(0);
  }

  // The tool update question applies only to these three suite ids; choosing to update also ends
  // with 0.
  if (suiteId == config::kTinykernSuite || suiteId == config::kFernleafSuite || suiteId == config::kFernleafV2Suite) {
    releases::UpdateCheckSettings settings;
    settings.metrics = metrics.get();
    if (releases::ChooseToUpdateVETRA(
            settings, *c.config, TimedConsolePrompter(std::chrono::seconds(releases::kUpdatePromptSeconds)),
            answers.forceVetraUpdate))
      return finish(0);
  }

  if (auto st = c.server->StartListening(0); !st) {
    console->Error("Failed to start VETRA server", {{"err", st.error()}});
    return finish(1, st);
  }
  // From here on, every return stops the server, including the clean-up-only return and the error
  // returns; a stop error is only logged.
  struct StopOnReturn {
    std::shared_ptr<server::VETRAServer> server;
    ~StopOnReturn() {
      if (auto st = server->StopListening(); !st) log::Console()->Error(st.error().message());
    }
  } stopOnReturn{c.server};
  StatusLine statusLine(services.Progress());

  // What killed runs left on this pool's device and in the cloud goes before anything of
  // this run starts.
  SweepInputs sweep;
  sweep.suites = c.suites;
  sweep.scheduler = c.scheduler;
  sweep.taskManager = c.taskManager;
  if (auto pool = (*devices)->GetDevicePool(poolId)) sweep.pool = std::make_shared<device::DevicePool>((*pool)->Pool());
  sweep.userData = (*commands)[0].params.userData;
  sweep.config = c.config;
  sweep.skipExecution = executionId;
  sweep.onlyExecution = flags.Text("execution");
  SweepOutcome swept = SweepKilledRuns(sweep);
  // Clean-up only: the counts are printed and the exit code is 1 when any run could not be cleaned
  // up.
  if (cleanupOnly) {
    console->Info(base::Sprintf("Clean-up of past executions: %d cleaned up, %d could not be, %d on other device pools",
                                swept.cleaned, swept.failed, swept.otherPool));
    return finish(swept.failed > 0 ? 1 : 0);
  }

  // Counts commands still to finish; only the countdown that takes it from 1 to 0 puts the exit
  // code, 1 when any report failed. With two commands that both complete, the first listener goes
  // 2→1 and the second puts the code.
  auto scheduled = std::make_shared<std::atomic<int32_t>>(static_cast<int32_t>(commands->size()));
  auto reportsFailed = std::make_shared<std::atomic<bool>>(false);
  auto queueExit = [scheduled, reportsFailed, &shutdown] {
    if (scheduled->fetch_sub(1) == 1) shutdown.Put(reportsFailed->load() ? 1 : 0);
  };
  int started = 0;
  for (const auto& cmd : *commands) {
    const StartParam& p = cmd.params;
    bool fullSuite = p.groupIds.empty() && p.skipGroupIds.empty();
    // Any full-suite command marks the early exit as a full-suite run.
    if (fullSuite) earlyExit->SetIsFullSuite(true);
    metrics->AddDimension("isSuite", metrics::DimensionKind::kBool, fullSuite);
    if (auto pool = (*devices)->GetDevicePool(p.poolId))
      metrics->AddDimension("devicePoolSize", metrics::DimensionKind::kInt,
                            static_cast<int>((*pool)->Pool().Devices.size()));
    metrics::Ping(*metrics, "cmd_run_suite");
    if (auto s = (*suites)->SearchSuites(p.suiteId, p.suiteVersion); !s) {
      console->Error(base::Sprintf("Suite with name %s and version %s does not exist", p.suiteId, p.suiteVersion),
                     {{"suiteId", p.suiteId}, {"suiteVersion", p.suiteVersion}, {"err", s.error()}});
      continue;
    }
    metrics->AddDimension("suiteVersion", metrics::DimensionKind::kText, p.suiteVersion);
    auto timer = metrics::NewTimerMetric(base::Sprintf("suite_%s_timer", p.suiteId), {});
    scheduler::CompletionNotifier completion;
    // Copies of the timer, the metrics and the countdown keep the listener valid after this loop
    // iteration.
    completion.AddCompletionListener([timer, metrics, queueExit] {
      timer->EndTimerAndCollect(metrics.get());
      queueExit();
    });
    console->Info("", {{"executionId", p.executionId}, {"suiteId", p.suiteId}});
    auto st = Execute(cmd, c, services, completion, *reportsFailed);
    if (!st) {
      // A failed command counts down too, but puts the code only when an earlier command started;
      // when none started, the code after the loop puts 1.
      if (scheduled->fetch_sub(1) == 1 && started > 0) shutdown.Put(reportsFailed->load() ? 1 : 0);
      console->Error(base::Sprintf("Unable to run suite %s version %s on device pool %s", p.suiteId, p.suiteVersion,
                                   p.poolId),
                     {{"suiteId", p.suiteId}, {"suiteVersion", p.suiteVersion}, {"err", st.error()}});
      metrics::Dimensions dims = metrics::TextDimensions(
          {{"suiteVersion", p.suiteVersion}, {"suiteId", p.suiteId}, {"error", st.error().message()}});
      dims[metrics::Dimension{"isSuite", metrics::DimensionKind::kBool}] = fullSuite;
      dims[metrics::Dimension{"isSuccess", metrics::DimensionKind::kBool}] = false;
      metrics->CollectMetric(metrics::NewCountMetric(base::Sprintf("suite_%s_failure", p.suiteId), 1, dims));
      continue;
    }
    ++started;
  }
  // At least one command started; its completion listener puts the exit code.
  if (started > 0) return base::Ok();
  console->Error("Could not run suite. Verify suite and/or pool id.");
  shutdown.Put(1);
  return base::Err("Could not run suite. Verify suite and/or pool id.");
}

}  // namespace command
