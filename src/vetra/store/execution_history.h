// What a suite-running execution ran and how it ended, kept beside its execution record, and
// the listing of every stored execution with all its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vetra/store/execution_db.h"

namespace store {

// Fields of bucket "execs" beyond the lifecycle's own; older records simply lack them.
inline constexpr char kSuiteRunField[] = "suiteRun";
inline constexpr char kSuiteResultField[] = "suiteResult";

struct TestCaseRef {
  std::string groupId;
  std::string testCaseId;
  bool operator==(const TestCaseRef&) const = default;
};

// Written when a suite starts: enough to list it and to run its failures again.
struct SuiteRunRecord {
  std::string suiteId, suiteVersion, poolId;
  std::string userDataFile;  // as given to --userdata, relative to configFiles.root; "" for none
  std::string reportDir;     // <reportPath>/<executionId>
  std::string retryOf;       // the execution whose failures this one runs again
  std::vector<std::string> groupIds, testIds;
  bool operator==(const SuiteRunRecord&) const = default;
};

// Written when the suite's state machine has ended.
struct SuiteResultRecord {
  int64_t passed = 0, failed = 0, errors = 0, skipped = 0;
  int64_t endedMs = 0;
  std::vector<TestCaseRef> failedTestCases;  // failed or errored, in report order
  bool operator==(const SuiteResultRecord&) const = default;
};

std::string EncodeSuiteRun(const SuiteRunRecord& r);
base::Result<SuiteRunRecord> DecodeSuiteRun(std::string_view text);
std::string EncodeSuiteResult(const SuiteResultRecord& r);
base::Result<SuiteResultRecord> DecodeSuiteResult(std::string_view text);

base::Status WriteSuiteRun(ExecutionDatabase& db, const std::string& executionId, const SuiteRunRecord& r);
base::Status WriteSuiteResult(ExecutionDatabase& db, const std::string& executionId, const SuiteResultRecord& r);

struct ExecutionRecord {
  std::string id;
  ExecutionFields fields;  // every field stored for the id
  std::optional<SuiteRunRecord> run;        // absent when not stored or not readable
  std::optional<SuiteResultRecord> result;  // likewise

  std::string Field(const std::string& name) const;
  int64_t Millis(const std::string& name) const;  // 0 when absent or not a number
};

// Every execution stored in the folder's store, in no fixed order.
base::Result<std::vector<ExecutionRecord>> ListExecutionRecords(const std::string& storageDir);

}  // namespace store
