// Execution history: the past suite executions as list-executions shows them (from the store,
// completed from the results folder), and the plan of run-suite --retry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/cli/command_line.h"
#include "vetra/store/execution_history.h"

namespace command {

struct ExecutionSummary {
  std::string id;
  int64_t startedMs = 0;
  std::string suiteId, suiteVersion, poolId;
  std::string state;        // running, stopped, interrupted, crashed, panicked
  std::string storedState;  // as the store holds it
  bool hasCounts = false;   // totals known: the run ended, or its report is still there
  int64_t passed = 0, failed = 0, errors = 0, skipped = 0;
  int64_t durationMs = 0;
  std::string reportDir;
  bool reportsDeleted = false;
  std::string retryOf;
};

struct HistorySettings {
  std::string reportPath;  // config.json's results folder, for records that do not name theirs
  int64_t nowMs = 0;
  int64_t heartbeatStaleMs = 15000;  // a "running" record older than this belongs to a dead process
};

// The executions that ran a suite, newest first. Records written before suite runs were
// recorded count when their results folder still holds a suite report.
std::vector<ExecutionSummary> CollectExecutions(const std::vector<store::ExecutionRecord>& records,
                                                const HistorySettings& settings);

std::string ExecutionsTable(const std::vector<ExecutionSummary>& executions);
std::string ExecutionsJson(const std::vector<ExecutionSummary>& executions);

struct RetryPlan {
  std::string executionId;   // the execution retried
  store::SuiteRunRecord run;  // what it ran
  std::vector<store::TestCaseRef> testCases;  // what failed or errored there
  std::vector<std::string> groupIds, testIds;  // the selection that runs them again
};

// The plan to run again what failed in `executionId`; nullopt when nothing failed there.
base::Result<std::optional<RetryPlan>> PlanRetry(const std::vector<store::ExecutionRecord>& records,
                                                 const std::string& executionId);

// The run-suite options of a retry: the retried run's suite version, pool (unless --pool-id
// names another) and userdata. Flags that would choose other tests or another suite are refused.
base::Result<cli::ParsedCommand> RetryOptions(const cli::ParsedCommand& flags, const RetryPlan& plan);

}  // namespace command
