/*
 * Defines four workflow states, the builders that make them from JSON, and a subscriber that
 * writes Log events to the console. RunTask selects groups and test ids, expands the ids'
 * placeholders and checks that they exist, and builds a suite task with group and test case
 * filters. It hands the task to the task manager and the scheduler, adds each run to the reporter
 * and stores the verdict in the context. Report writes the result XML, removes intermediate
 * reports and, for a qualification run, writes the cohort report.
 */
#include "vetra/states/suite_states.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "vetra/config/config.h"
#include "vetra/device/types.h"
#include "vetra/report/reporter.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/test_filter.h"
#include "vetra/states/build.h"
#include "vetra/states/selection.h"
#include "vetra/states/vars.h"
#include "vetra/states/verdict.h"
#include "vetra/suite/types.h"
#include "vetra/testrun/testrun.h"

namespace states {

namespace bj = base::json;
using workflow::Context;
using workflow::EventBus;
using workflow::ExecutionResult;
using workflow::LogField;

namespace {

class RunTask : public workflow::NextState {
 public:
  std::string TestGroup, ResultVar;
  // Absent and empty differ: a present list, even an empty one, keeps the command line's ids out
  // and reaches the verdict as present.
  std::optional<std::vector<std::string>> TestCases;
  std::vector<std::string> TestCasesToSkip;

  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    std::string execId = ExecutionId(ctx);
    auto pool = Pool(ctx);
    auto suite = Suite(ctx);
    auto userData = UserData(ctx);
    auto config = Config(ctx);
    auto scheduler = Scheduler(ctx);
    auto taskManager = TaskManager(ctx);
    auto reporter = Reporter(ctx);
    bool stopOnFirstFailure = StopOnFirstFailure(ctx);
    auto fail = [&](const std::string& msg, std::vector<LogField> fields) {
      return FailState(ctx, bus, Next, kRunTaskError, msg, std::move(fields));
    };

    // Copied under mu_, because the expanded ids are written back into TestCases below under the
    // same lock.
    std::optional<std::vector<std::string>> ownTestCases;
    {
      std::lock_guard l(mu_);
      ownTestCases = TestCases;
    }
    auto selected = SelectGroups(ctx, *suite, execId, "RunTask", TestGroup, ownTestCases);
    if (auto* e = std::get_if<SelectionError>(&selected)) return fail(e->message, std::move(e->fields));
    const std::vector<std::string> groupIds = std::get<Selection>(selected).groupIds;
    const bool haveTestIds = std::get<Selection>(selected).testIds.has_value();
    std::vector<std::string> testIds = std::get<Selection>(selected).testIds.value_or(std::vector<std::string>{});
    std::vector<std::shared_ptr<filter::TestFilter>> filters{filter::NewGroupFilter(groupIds)};
    // An empty list adds no test case filter, so every test of the groups runs.
    if (haveTestIds && !testIds.empty()) {
      std::vector<std::string> expanded, failed;
      for (const auto& id : testIds) {
        auto e = workflow::ReplacePathPlaceholders(ctx, id);
        // Every id whose placeholders cannot be replaced is collected, so the error lists all of
        // them at once; it names only the first group.
        if (!e) failed.push_back(id);
        else expanded.push_back(*e);
      }
      if (!failed.empty())
        return fail(base::Sprintf("The following test cases '%v' in group '%s' does not have correct placeholders. "
                                  "Please provide valid placeholders in testIds.",
                                  failed, groupIds[0]),
                    {{"executionId", execId}, {"groupId", groupIds[0]}});
      testIds = expanded;
      {
        std::lock_guard l(mu_);
        // Writes back only when the state had its own list, so command-line ids never become part
        // of the state; a later execution starts from the expanded ids.
        if (TestCases) TestCases = expanded;
      }
      // With several groups selected (a retry of failures in more than one group) an id may
      // name a test case of any of them; with one group this is the first group.
      std::vector<std::string> missing;
      for (const auto& id : testIds) {
        bool found = false;
        for (const auto& g : groupIds)
          for (const auto& tc : FindGroup(*suite, g)->TestCases) found = found || tc.Id == id;
        if (!found) missing.push_back(id);
      }
      if (!missing.empty())
        return fail(base::Sprintf("The following test cases '%v' does not exist in group '%s'. Please provide valid "
                                  "testIds.",
                                  missing, groupIds[0]),
                    {{"executionId", execId}, {"groupId", groupIds[0]}});
      filters.push_back(filter::NewTestCaseFilter(testIds));
    }

    auto task = task::NewStartSuiteTask(execId, pool, suite, userData, *config, filters, TestCasesToSkip,
                                        stopOnFirstFailure);
    // The task is registered before it is scheduled, and the checks below read it after
    // ScheduleTask returns.
    taskManager->PutTask(task);
    scheduler->ScheduleTask(task);
    // A cancelled task ends the state without error: only runs that have a report are added, their
    // failures are ignored and no result variable is set.
    if (task->IsCanceled()) {
      // The runs that ended, the cancelled ones included, go into the interrupted run's reports.
      for (const auto& run : task->Testruns())
        if (run->Report()) (void)reporter->AddTestResult(*run);
      return Done(Next);
    }

    // Every run's result goes into the report before the first failure is reported, so one
    // bad result file cannot hide the others.
    std::optional<std::pair<std::string, base::Error>> firstFailure;
    for (const auto& run : task->Testruns()) {
      // Keeps the test case id and error of the first failing run only.
      if (auto s = reporter->AddTestResult(*run); !s && !firstFailure) firstFailure.emplace(run->TestCase->Id, s.error());
    }
    if (firstFailure)
      return fail("Unable to add test result to report",
                  {{"executionId", execId}, {"testcaseId", firstFailure->first}, {"error", firstFailure->second}});
    // The verdict is judged on the final suite result for the selected groups; a missing result
    // fails the state with the field and id it names.
    auto verdict = JudgeRunTask(reporter->FinalJunitSuiteResult(), groupIds,
                                haveTestIds ? std::optional(testIds) : std::nullopt, ResultVar);
    if (auto* missing = std::get_if<MissingResult>(&verdict))
      return fail(missing->message, {{"executionId", execId}, {missing->field, missing->id}});
    const auto& v = std::get<RunTaskVerdict>(verdict);
    // This state only ever sets the flag to true and never clears it.
    if (v.suiteFailed) ctx.Set(kSuiteFailed, true);
    ctx.Set(ResultVar, v.result);
    return Done(Next);
  }

 private:
  std::mutex mu_;  // guards TestCases, which the state writes back after expansion
};

class GenerateReport : public workflow::NextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    std::string execId = ExecutionId(ctx);
    auto suite = Suite(ctx);
    auto config = Config(ctx);
    auto reporter = Reporter(ctx);
    // A run qualifies only when no groups were given on the command line and the suite flag is
    // set, and only then is the cohort report written.
    bool qualification = !Strings(ctx, kSpecificTestGroups).has_value() && Flag(ctx, kCanBeUsedForQualification);
    // A report failure is logged with the execution id, suite id and cause; the state still moves
    // to Next, with kReportError in its Error.
    auto fail = [&](const std::string& msg, const base::Error& e) {
      workflow::PublishLog(bus, "ERROR", msg, {{"executionId", execId}, {"suiteId", suite->Id}, {"err", e}});
      ExecutionResult r = Done(Next);
      r.Error = kReportError;
      return r;
    };
    if (auto s = reporter->CreateJunitSuiteResultXml(); !s) return fail("unable to Create Result Xml", s.error());
    // A failed cleanup is only logged, and the cohort report and summary still follow.
    if (auto s = reporter->DeleteIntermediateReports(); !s)
      workflow::PublishLog(bus, "ERROR", "unable to delete intermediate reports", {{"err", s.error()}});
    if (qualification) {
      if (auto s = reporter->CreateCohortReport(*config); !s)
        return fail("unable to Generate Nimbus Vetra report", s.error());
    }
    workflow::PublishLog(bus, "INFO", base::Sprintf("\n%s", reporter->ReportSummary()));
    return Done(Next);
  }
};

class SelectGroup : public workflow::NextState {
 public:
  std::vector<std::string> TestGroups;
  ExecutionResult Execute(Context& ctx, EventBus&) override {
    // For example "g1" sets "g1_selected" to true; an empty list marks nothing.
    for (const auto& g : TestGroups) ctx.Set(g + "_selected", true);
    return Done(Next);
  }
};

class LogMessage : public workflow::NextState {
 public:
  std::string Message, Level;
  ExecutionResult Execute(Context&, EventBus& bus) override {
    // The level matches in any case and is published in upper case; an unknown or empty level
    // publishes an error line in place of the message.
    std::string level = base::ToLower(Level);
    if (level == "info" || level == "warn" || level == "debug" || level == "error" || level == "fatal" ||
        level == "panic")
      workflow::PublishLog(bus, base::ToUpper(level), Message);
    else
      workflow::PublishLog(bus, "ERROR", "please specify the logging level for PrintMessage state");
    return Done(Next);
  }
};

class LogSubscriber : public workflow::Subscriber {
 public:
  void Notify(const std::shared_ptr<const workflow::Event>& event) override {
    auto log = std::dynamic_pointer_cast<const workflow::Log>(event);
    if (!log) return;
    base::log::Fields fields;
    for (const auto& f : log->Fields) fields.emplace_back(f.Name, f.Value);
    auto console = base::log::Console();
    const std::string& level = log->Level;
    // Matches the upper-case levels that LogMessage publishes; any other level is written as a
    // debug line naming it.
    if (level == "INFO") console->Info(log->Message, fields);
    else if (level == "WARN") console->Warn(log->Message, fields);
    else if (level == "DEBUG") console->Debug(log->Message, fields);
    else if (level == "ERROR") console->Error(log->Message, fields);
    else if (level == "FATAL") console->Fatal(log->Message, fields);
    else if (level == "PANIC") console->PanicLog(log->Message, fields);
    else
      base::log::GetOrConsole(base::log::kTestManagerLog)->Debug(base::Sprintf("log level is not valid, %s", level));
  }
};

}  // namespace

workflow::StateBuilders Builders() {
  workflow::StateBuilders b;
  // Each state's JSON keys match without regard to case, Next is read for every state, and Report
  // reads nothing more.
  b["RunTask"] = workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<RunTask>(json, [](bj::ObjectDecoder& d, RunTask& s) {
      d.Field("TestGroup", s.TestGroup)
          .Field("ResultVar", s.ResultVar)
          .Field("TestCases", s.TestCases)
          .Field("TestCasesToSkip", s.TestCasesToSkip);
    });
  });
  b["Report"] = workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<GenerateReport>(json, [](bj::ObjectDecoder&, GenerateReport&) {});
  });
  b["SelectGroup"] = workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<SelectGroup>(json, [](bj::ObjectDecoder& d, SelectGroup& s) { d.Field("TestGroups", s.TestGroups); });
  });
  b["LogMessage"] = workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<LogMessage>(json, [](bj::ObjectDecoder& d, LogMessage& s) {
      d.Field("Message", s.Message).Field("Level", s.Level);
    });
  });
  return b;
}

std::shared_ptr<workflow::Subscriber> NewLogSubscriber() { return std::make_shared<LogSubscriber>(); }

}  // namespace states
