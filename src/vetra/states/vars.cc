/*
 * Typed access to the workflow context variables the suite states share. FillContext stores every
 * run variable at the start of a run, and SetPool and SetSuite replace the pool and suite later.
 * The getters read the values back under the same key constants. Required getters panic through
 * Missing, while Strings and Flag fall back to nullopt and false. FailState is the common exit of
 * a failing state.
 */
#include "vetra/states/vars.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "vetra/config/config.h"
#include "vetra/device/types.h"
#include "vetra/report/reporter.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/validation_notifier.h"
#include "vetra/suite/types.h"

namespace states {

namespace {

// Throws instead of returning, so each required getter can dereference its value right after the
// check.
[[noreturn]] void Missing(const std::string& name) {
  throw base::Panic::Text(base::Sprintf("workflow context variable %q is missing or of the wrong type", name));
}

// A null pointer from AsObject<T> is reported as missing or of the wrong type.
template <typename T>
std::shared_ptr<T> Required(const workflow::Context& ctx, const char* name) {
  auto obj = ctx.Get(name).AsObject<T>();
  if (!obj) Missing(name);
  return obj;
}

// JSON forms that Choice expressions see through queries.
base::Result<std::string> PoolJson(const device::DevicePool& p) {
  // SetPool passes this to Value::Object, so queries on the context see the pool as this JSON
  // text.
  nlohmann::json j;
  device::ToJson(j, p);
  return j.dump();
}
base::Result<std::string> SuiteJson(const suite::Suite& s) {
  nlohmann::json j;
  suite::ToJson(j, s);
  return j.dump();
}

}  // namespace

std::string ExecutionId(const workflow::Context& ctx) {
  auto v = ctx.Get(kExecutionId).AsString();
  if (!v) Missing(kExecutionId);
  return *v;
}
std::shared_ptr<device::DevicePool> Pool(const workflow::Context& ctx) { return Required<device::DevicePool>(ctx, kPool); }
std::shared_ptr<suite::Suite> Suite(const workflow::Context& ctx) { return Required<suite::Suite>(ctx, kSuite); }
std::shared_ptr<const nlohmann::json> UserData(const workflow::Context& ctx) {
  auto v = ctx.Get(kUserData);
  // An unset or null userData is not an error: it reads back as a null JSON value, which is what
  // FillContext stores when RunVariables has no userData.
  if (v.IsNull()) return std::make_shared<const nlohmann::json>();
  auto j = v.ToJson();
  // A value that is present but cannot be converted to JSON is treated like a missing one.
  if (!j) Missing(kUserData);
  return std::make_shared<const nlohmann::json>(std::move(*j));
}
std::shared_ptr<config::Config> Config(const workflow::Context& ctx) { return Required<config::Config>(ctx, kConfig); }
std::shared_ptr<scheduler::Scheduler> Scheduler(const workflow::Context& ctx) {
  return Required<scheduler::Scheduler>(ctx, kScheduler);
}
std::shared_ptr<task::TaskManager> TaskManager(const workflow::Context& ctx) {
  return Required<task::TaskManager>(ctx, kTaskManager);
}
std::shared_ptr<report::Reporter> Reporter(const workflow::Context& ctx) {
  return Required<report::Reporter>(ctx, kReporter);
}
std::shared_ptr<validationnotifier::ValidationNotifier> ValidationNotifier(const workflow::Context& ctx) {
  return Required<validationnotifier::ValidationNotifier>(ctx, kValidationNotifier);
}
bool StopOnFirstFailure(const workflow::Context& ctx) {
  auto v = ctx.Get(kStopOnFirstFailure).AsBool();
  if (!v) Missing(kStopOnFirstFailure);
  return *v;
}

std::optional<std::vector<std::string>> Strings(const workflow::Context& ctx, const std::string& name) {
  auto v = ctx.Get(name);
  // Null means the variable was never set, and callers see that as nullopt rather than an empty
  // list; any other value is returned as AsStrings gives it.
  if (v.IsNull()) return std::nullopt;
  return v.AsStrings();
}

// Whenever AsBool yields no value, for instance when the variable is unset, the flag reads as
// false.
bool Flag(const workflow::Context& ctx, const std::string& name) { return ctx.Get(name).AsBool().value_or(false); }

void FillContext(workflow::Context& ctx, const RunVariables& v) {
  ctx.Set(kExecutionId, v.executionId);
  // Goes through SetPool and SetSuite so that the pool and suite carry their JSON serializers.
  SetPool(ctx, v.pool);
  SetSuite(ctx, v.suite);
  ctx.Set(kUserData, v.userData ? workflow::Value::FromJson(*v.userData) : workflow::Value());
  ctx.Set(kConfig, workflow::Value::Object<config::Config>(v.config));
  ctx.Set(kScheduler, workflow::Value::Object<scheduler::Scheduler>(v.scheduler));
  ctx.Set(kTaskManager, workflow::Value::Object<task::TaskManager>(v.taskManager));
  ctx.Set(kReporter, workflow::Value::Object<report::Reporter>(v.reporter));
  ctx.Set(kValidationNotifier, workflow::Value::Object<validationnotifier::ValidationNotifier>(v.validationNotifier));
  // Each run starts with suiteFailed cleared.
  ctx.Set(kSuiteFailed, false);
  ctx.Set(kCanBeUsedForQualification, v.testSuiteCanBeUsedForQualification);
  ctx.Set(kDeviceType, v.deviceType);
  ctx.Set(kStopOnFirstFailure, v.stopOnFirstFailure);
  // Absent test groups leave the key unset, so Strings reports nullopt. specificTestCases is
  // stored even when it is empty.
  if (v.specificTestGroups) ctx.Set(kSpecificTestGroups, *v.specificTestGroups);
  ctx.Set(kSpecificTestCases, v.specificTestCases);
}

void SetPool(workflow::Context& ctx, std::shared_ptr<device::DevicePool> pool) {
  ctx.Set(kPool, workflow::Value::Object<device::DevicePool>(std::move(pool), PoolJson));
}

void SetSuite(workflow::Context& ctx, std::shared_ptr<suite::Suite> suite) {
  ctx.Set(kSuite, workflow::Value::Object<suite::Suite>(std::move(suite), SuiteJson));
}

workflow::ExecutionResult FailState(workflow::Context& ctx, workflow::EventBus& bus, const std::string& next,
                                    const std::string& errorName, const std::string& message,
                                    std::vector<workflow::LogField> fields) {
  // Sets hasExecutionErrors in the context as well as logging. The returned result carries both
  // the next state and the error name.
  ctx.Set(kHasExecutionErrors, true);
  workflow::PublishLog(bus, "ERROR", message, std::move(fields));
  workflow::ExecutionResult r;
  r.Next = next;
  r.Error = errorName;
  return r;
}

}  // namespace states
