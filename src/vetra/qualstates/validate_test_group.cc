// ValidateTestGroup runs a group in validation mode; ValidateTestGroupResult shows the findings.
#include <algorithm>
#include <optional>
#include <variant>

#include "base/format.h"
#include "vetra/config/config.h"
#include "vetra/qualstates/internal.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/test_filter.h"
#include "vetra/scheduler/validation_notifier.h"
#include "vetra/states/selection.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"
#include "vetra/testrun/testrun.h"

namespace qualstates {

namespace {

using workflow::Context;
using workflow::EventBus;
using workflow::ExecutionResult;
using workflow::LogField;

// Schedules one validation-mode task over the selected group and records whether any run reported
// findings. TestCases, when present, narrows the run to those ids.
class ValidateTestGroup : public workflow::NextState {
 public:
  std::string TestGroup;
  std::optional<std::vector<std::string>> TestCases;

  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    std::string execId = states::ExecutionId(ctx);
    auto pool = states::Pool(ctx);
    auto suite = states::Suite(ctx);
    auto userData = states::UserData(ctx);
    auto config = states::Config(ctx);
    auto scheduler = states::Scheduler(ctx);
    auto taskManager = states::TaskManager(ctx);
    auto notifier = states::ValidationNotifier(ctx);
    bool stopOnFirstFailure = states::StopOnFirstFailure(ctx);
    // Every failure goes through FailState with kValidationTaskError and continues to Next.
    auto fail = [&](const std::string& msg, std::vector<LogField> fields) {
      return states::FailState(ctx, bus, Next, states::kValidationTaskError, msg, std::move(fields));
    };

    // SelectGroups yields either a Selection or a SelectionError, whose message and fields are
    // logged as they are.
    auto selected = states::SelectGroups(ctx, *suite, execId, "ValidateTestGroup", TestGroup, TestCases);
    if (auto* e = std::get_if<states::SelectionError>(&selected)) return fail(e->message, std::move(e->fields));
    const auto& sel = std::get<states::Selection>(selected);
    const std::vector<std::string> testIds = sel.testIds.value_or(std::vector<std::string>{});

    // The group filter is always applied; the test-case filter is added only when ids were given.
    std::vector<std::shared_ptr<filter::TestFilter>> filters{filter::NewGroupFilter(sel.groupIds)};
    // Test ids are checked against the first selected group only. All missing ids are collected
    // first, so one message names every one of them.
    if (!testIds.empty()) {
      const suite::TestGroup* first = states::FindGroup(*suite, sel.groupIds[0]);
      std::vector<std::string> missing;
      for (const auto& id : testIds) {
        bool found = std::any_of(first->TestCases.begin(), first->TestCases.end(),
                                 [&](const suite::TestCase& tc) { return tc.Id == id; });
        if (!found) missing.push_back(id);
      }
      if (!missing.empty())
        return fail(base::Sprintf("The following test cases '%v' does not exist in group '%s'. Please provide valid "
                                  "testIds.",
                                  missing, sel.groupIds[0]),
                    {{"executionId", execId}, {"groupId", sel.groupIds[0]}});
      filters.push_back(filter::NewTestCaseFilter(testIds));
    }

    // A member-wise copy, not one through JSON: that would lose each test case's folder.
    auto validationSuite = std::make_shared<const suite::Suite>(task::ValidationCopy(*suite, sel.groupIds));
    // The empty argument and stopOnFirstFailure pass straight through. The task is registered with
    // the task manager before it is scheduled.
    auto task = task::NewStartSuiteTask(execId, pool, validationSuite, userData, *config, filters, {},
                                        stopOnFirstFailure);
    taskManager->PutTask(task);
    scheduler->ScheduleTask(task);

    // Only runs already recorded on the task when ScheduleTask returns are seen here. A notifier
    // failure stops the state at that run. Otherwise every run is added, and any run without a
    // passed report sets kHasValidationErrors, which stays set once any run fails.
    for (const auto& run : task->Testruns()) {
      if (auto s = notifier->AddValidationResult(*run); !s)
        return fail("Unable to add validation result to report",
                    {{"executionId", execId}, {"testCaseId", run->TestCase->Id}, {"error", s.error()}});
      // The notifier marks a run with findings as failed, so the result is read afterwards.
      auto report = run->Report();
      if (!report || report->Result != testrun::ExecutionResult::kPassed) ctx.Set(states::kHasValidationErrors, true);
    }
    return Done(Next);
  }
};

// Shows the notifier's aggregated findings as one ERROR log. An empty text publishes nothing, and
// either way the state moves to Next.
class GenerateValidateTestGroupResult : public workflow::NextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    std::string execId = states::ExecutionId(ctx);
    auto notifier = states::ValidationNotifier(ctx);
    auto text = notifier->GetAggregatedValidationResult();
    // A notifier error instead fails with kReportError and logs the error under "err".
    if (!text)
      return states::FailState(ctx, bus, Next, states::kReportError, "Unable to display validation errors",
                               {{"executionId", execId}, {"err", text.error()}});
    if (!text->empty())
      workflow::PublishLog(bus, "ERROR",
                           base::Sprintf("Some information provided or your device configuration is invalid. Please "
                                         "address the following issues which are preventing the tests from "
                                         "running:\n%s\n",
                                         *text));
    return Done(Next);
  }
};

}  // namespace

std::shared_ptr<workflow::StateBuilder> ValidateTestGroupBuilder() {
  return workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    return Build<ValidateTestGroup>(json, [](base::json::ObjectDecoder& d, ValidateTestGroup& s) {
      // A TestCases key left out stays nullopt, which Execute turns into an empty list, so no
      // test-case filter is added.
      d.Field("TestGroup", s.TestGroup).Field("TestCases", s.TestCases);
    });
  });
}

std::shared_ptr<workflow::StateBuilder> GenerateValidateTestGroupResultBuilder() {
  return workflow::NewFuncBuilder([](std::string_view json, const auto&) {
    // No fields of its own are decoded.
    return Build<GenerateValidateTestGroupResult>(json,
                                                  [](base::json::ObjectDecoder&, GenerateValidateTestGroupResult&) {});
  });
}

}  // namespace qualstates
