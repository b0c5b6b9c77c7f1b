// Execution records of runner processes: fields per execution id in bucket "execs", and an
// index of executions by state in "execsByState", kept in step inside one transaction; and
// the process groups each execution has running, in "execProcessGroups".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/store/db_read_write.h"

namespace store {

inline constexpr char kExecsBucket[] = "execs";
inline constexpr char kExecsByStateBucket[] = "execsByState";
// Key "<executionId>_<pgid>", value the group leader's stamp. Stores from before it have none.
inline constexpr char kExecProcessGroupsBucket[] = "execProcessGroups";
inline constexpr char kStateField[] = "state";
inline constexpr char kStartedMsField[] = "startedMs";
inline constexpr char kStackTraceField[] = "stackTrace";
inline constexpr char kLastUpdatedMsField[] = "lastUpdatedMs";
// allExecFields, in order.
const std::vector<std::string>& AllExecFields();

// Field name to value.
using ExecutionFields = std::map<std::string, std::string>;

class ExecutionDatabase {
 public:
  virtual ~ExecutionDatabase() = default;
  // Execution id to the fields stored for it; an empty map when none is in `state`.
  virtual base::Result<std::map<std::string, ExecutionFields>> GetExecutionsByState(const std::string& state) = 0;
  // Stores `state` and startedMs, and refreshes lastUpdatedMs.
  virtual base::Status InsertNewExecution(const std::string& executionID, const std::string& state) = 0;
  // Writes the assignments (may be empty), moving the by-state entry when "state" is among
  // them; `heartbeat` also refreshes lastUpdatedMs. All or nothing.
  virtual base::Status UpdateExecution(const std::string& executionID, const ExecutionFields& assignments,
                                       bool heartbeat) = 0;

  // A process group the execution started (its leader's stamp, as text) until it ends.
  virtual base::Status RecordProcessGroup(const std::string& executionID, int pgid, const std::string& stamp) = 0;
  virtual base::Status ForgetProcessGroup(const std::string& executionID, int pgid) = 0;
  // Group id to stamp; empty when none is recorded.
  virtual base::Result<std::map<int, std::string>> GetProcessGroups(const std::string& executionID) = 0;
};

// Milliseconds since the Unix epoch; replaceable for tests.
using MillisClock = std::function<int64_t()>;

base::Result<std::shared_ptr<ExecutionDatabase>> NewExecutionDatabase(const std::string& storageDir,
                                                                      MillisClock now = {});

}  // namespace store
