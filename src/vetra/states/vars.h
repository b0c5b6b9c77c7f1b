// The workflow context variables the suite states share, with typed access: a required
// variable that is missing or of the wrong type is a programming error (a panic).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"
#include "vetra/workflow/state.h"

namespace config {
struct Config;
}
namespace device {
struct DevicePool;
}
namespace report {
class Reporter;
}
namespace scheduler {
class Scheduler;
}
namespace validationnotifier {
class ValidationNotifier;
}
namespace suite {
struct Suite;
}
namespace task {
class TaskManager;
}

namespace states {

inline constexpr const char* kExecutionId = "executionId";
inline constexpr const char* kPool = "pool";
inline constexpr const char* kSuite = "suite";
inline constexpr const char* kUserData = "userData";
inline constexpr const char* kConfig = "config";
inline constexpr const char* kScheduler = "scheduler";
inline constexpr const char* kTaskManager = "taskManager";
inline constexpr const char* kReporter = "reporter";
inline constexpr const char* kValidationNotifier = "validationNotifier";
inline constexpr const char* kStopOnFirstFailure = "stop-on-first-failure";
inline constexpr const char* kSpecificTestGroups = "specificTestGroups";
inline constexpr const char* kSpecificTestCases = "specificTestCases";
inline constexpr const char* kCanBeUsedForQualification = "testSuiteCanBeUsedForQualification";
inline constexpr const char* kDeviceType = "deviceType";
inline constexpr const char* kSuiteFailed = "suiteFailed";
inline constexpr const char* kHasExecutionErrors = "hasExecutionErrors";
inline constexpr const char* kHasValidationErrors = "hasValidationErrors";
// Set by a state that ended the run before its tests because they cannot work: the command
// then exits with 1.
inline constexpr const char* kRunFailed = "runFailed";

inline constexpr const char* kRunTaskError = "RunTaskError";
inline constexpr const char* kValidationTaskError = "ValidationTaskError";
inline constexpr const char* kValidationError = "ValidationError";
inline constexpr const char* kReportError = "ReportError";
inline constexpr const char* kAddProductFeaturesError = "AddProductFeaturesError";

// Required variables.
std::string ExecutionId(const workflow::Context& ctx);
std::shared_ptr<device::DevicePool> Pool(const workflow::Context& ctx);
std::shared_ptr<suite::Suite> Suite(const workflow::Context& ctx);
std::shared_ptr<const nlohmann::json> UserData(const workflow::Context& ctx);  // null JSON when none
std::shared_ptr<config::Config> Config(const workflow::Context& ctx);
std::shared_ptr<scheduler::Scheduler> Scheduler(const workflow::Context& ctx);
std::shared_ptr<task::TaskManager> TaskManager(const workflow::Context& ctx);
std::shared_ptr<report::Reporter> Reporter(const workflow::Context& ctx);
std::shared_ptr<validationnotifier::ValidationNotifier> ValidationNotifier(const workflow::Context& ctx);
bool StopOnFirstFailure(const workflow::Context& ctx);
// Optional variables.
std::optional<std::vector<std::string>> Strings(const workflow::Context& ctx, const std::string& name);
bool Flag(const workflow::Context& ctx, const std::string& name);

// The variables as run-suite sets them.
struct RunVariables {
  std::string executionId;
  std::shared_ptr<device::DevicePool> pool;
  std::shared_ptr<suite::Suite> suite;
  std::shared_ptr<const nlohmann::json> userData;
  std::shared_ptr<config::Config> config;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  std::shared_ptr<task::TaskManager> taskManager;
  std::shared_ptr<report::Reporter> reporter;
  std::shared_ptr<validationnotifier::ValidationNotifier> validationNotifier;
  bool testSuiteCanBeUsedForQualification = false;
  std::string deviceType;
  bool stopOnFirstFailure = false;
  std::optional<std::vector<std::string>> specificTestGroups;
  std::vector<std::string> specificTestCases;
};
void FillContext(workflow::Context& ctx, const RunVariables& vars);

// Other threads may still read the records the context holds, so a state that changes the
// pool or the suite works on a copy and stores it with these (queries see the same JSON forms).
void SetPool(workflow::Context& ctx, std::shared_ptr<device::DevicePool> pool);
void SetSuite(workflow::Context& ctx, std::shared_ptr<suite::Suite> suite);

// The plain result of a state: go on to `next`.
inline workflow::ExecutionResult Done(const std::string& next) {
  workflow::ExecutionResult r;
  r.Next = next;
  return r;
}

// A failed state: "ERROR" event, hasExecutionErrors, the error name and Next.
workflow::ExecutionResult FailState(workflow::Context& ctx, workflow::EventBus& bus, const std::string& next,
                                    const std::string& errorName, const std::string& message,
                                    std::vector<workflow::LogField> fields);

}  // namespace states
