/*
 * Turns suite-run and suite-result records to JSON text and back, stores them as execution fields,
 * and lists every execution found in a store folder. The writes go through UpdateExecution without
 * a heartbeat and without a state field, so they leave lastUpdatedMs and the by-state index alone.
 * ListExecutionRecords reads the "execs" bucket in one read-only transaction and groups its keys
 * by execution id. It then decodes each stored run and result where it can.
 */
#include "vetra/store/execution_history.h"

#include <charconv>
#include <map>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "vetra/store/db_read_write.h"

namespace store {

namespace bj = base::json;
using nlohmann::ordered_json;

// Reads the same two keys that EncodeSuiteResult writes for each failed test case.
base::Status DecodeJson(const bj::Json& j, TestCaseRef& r) {
  return bj::ObjectDecoder(j).Field("groupId", r.groupId).Field("testCaseId", r.testCaseId).status();
}

std::string EncodeSuiteRun(const SuiteRunRecord& r) {
  // ordered_json keeps the keys in the order listed here, so the text comes out in a fixed key
  // order.
  ordered_json j{{"suiteId", r.suiteId},        {"suiteVersion", r.suiteVersion}, {"poolId", r.poolId},
                 {"userDataFile", r.userDataFile}, {"reportDir", r.reportDir},     {"retryOf", r.retryOf},
                 {"groupIds", r.groupIds},      {"testIds", r.testIds}};
  return bj::Dump(j);
}

base::Result<SuiteRunRecord> DecodeSuiteRun(std::string_view text) {
  auto j = bj::Parse(text);
  if (!j) return base::Err(j.error());
  // Text that parses as valid JSON but is not an object, such as an array or a number, is refused
  // before any field is read.
  if (!j->is_object()) return base::Err(bj::TypeError(*j, "suiteRun", "object").error());
  SuiteRunRecord r;
  auto st = bj::ObjectDecoder(*j)
                .Field("suiteId", r.suiteId)
                .Field("suiteVersion", r.suiteVersion)
                .Field("poolId", r.poolId)
                .Field("userDataFile", r.userDataFile)
                .Field("reportDir", r.reportDir)
                .Field("retryOf", r.retryOf)
                .Field("groupIds", r.groupIds)
                .Field("testIds", r.testIds)
                .status();
  // A failure anywhere in the field chain is returned as the decode error, and no partial record
  // is given back.
  if (!st) return base::Err(st.error());
  return r;
}

std::string EncodeSuiteResult(const SuiteResultRecord& r) {
  ordered_json failed = ordered_json::array();
  // Each failed test case becomes a small object, giving an empty array when none failed.
  for (const auto& t : r.failedTestCases) failed.push_back({{"groupId", t.groupId}, {"testCaseId", t.testCaseId}});
  ordered_json j{{"passed", r.passed},   {"failed", r.failed},   {"errors", r.errors},
                 {"skipped", r.skipped}, {"endedMs", r.endedMs}, {"failedTestCases", std::move(failed)}};
  return bj::Dump(j);
}

base::Result<SuiteResultRecord> DecodeSuiteResult(std::string_view text) {
  auto j = bj::Parse(text);
  if (!j) return base::Err(j.error());
  if (!j->is_object()) return base::Err(bj::TypeError(*j, "suiteResult", "object").error());
  SuiteResultRecord r;
  auto st = bj::ObjectDecoder(*j)
                .Field("passed", r.passed)
                .Field("failed", r.failed)
                .Field("errors", r.errors)
                .Field("skipped", r.skipped)
                .Field("endedMs", r.endedMs)
                .Field("failedTestCases", r.failedTestCases)
                .status();
  if (!st) return base::Err(st.error());
  return r;
}

base::Status WriteSuiteRun(ExecutionDatabase& db, const std::string& executionId, const SuiteRunRecord& r) {
  // The whole run is one field value, so each write replaces the one before it.
  return db.UpdateExecution(executionId, {{kSuiteRunField, EncodeSuiteRun(r)}}, false);
}

base::Status WriteSuiteResult(ExecutionDatabase& db, const std::string& executionId, const SuiteResultRecord& r) {
  return db.UpdateExecution(executionId, {{kSuiteResultField, EncodeSuiteResult(r)}}, false);
}

std::string ExecutionRecord::Field(const std::string& name) const {
  auto it = fields.find(name);
  // A missing field reads as the empty string, so callers cannot tell it from a field stored
  // empty.
  return it == fields.end() ? "" : it->second;
}

int64_t ExecutionRecord::Millis(const std::string& name) const {
  std::string v = Field(name);
  int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Anything that is not wholly a base-10 integer in range gives 0. Example: "1000" gives 1000,
  // while "", "1000x" and a 25-digit number all give 0.
  return ec == std::errc() && end == v.data() + v.size() ? out : 0;
}

base::Result<std::vector<ExecutionRecord>> ListExecutionRecords(const std::string& storageDir) {
  auto db = NewDatabase(storageDir);
  if (!db) return base::Err(db.error());
  // Keys are "<executionId>_<field>"; execution ids hold no "_".
  std::map<std::string, ExecutionFields> byId;
  auto st = db->Handle()->View([&](Txn& t) -> base::Status {
    auto entries = t.Scan(kExecsBucket, "");
    if (!entries) return base::Err(entries.error());
    for (auto& [key, value] : *entries) {
      // The key splits at its first "_". Example: "E_startedMs" gives id "E" and field
      // "startedMs", while a key with no "_" or one starting with "_" is skipped.
      auto sep = key.find('_');
      if (sep == std::string::npos || sep == 0) continue;
      // The scanned values are copies owned by this transaction's result, so moving them out is
      // safe.
      byId[key.substr(0, sep)][key.substr(sep + 1)] = std::move(value);
    }
    return base::Ok();
  });
  if (!st) return base::Err(st.error());
  std::vector<ExecutionRecord> out;
  out.reserve(byId.size());
  // byId is a std::map, so the records come out sorted by id.
  for (auto& [id, fields] : byId) {
    ExecutionRecord r;
    r.id = id;
    r.fields = std::move(fields);
    if (auto it = r.fields.find(kSuiteRunField); it != r.fields.end()) {
      // A run or result that fails to decode is left out of run or result, and its raw text stays
      // in fields.
      if (auto run = DecodeSuiteRun(it->second)) r.run = std::move(*run);
    }
    if (auto it = r.fields.find(kSuiteResultField); it != r.fields.end()) {
      if (auto res = DecodeSuiteResult(it->second)) r.result = std::move(*res);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace store
