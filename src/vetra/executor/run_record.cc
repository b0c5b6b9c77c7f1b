/*
 * Writes, reads, finds and settles the JSON record that a launch leaves beside its artifacts.
 * Records are found by walking exactly four folder levels below the report path (execution, suite,
 * group, test case) and looking for the fixed record file name at the last level. Settling removes
 * the temporary folder first. It deletes the record only when the clean-up journal can be read and
 * lists nothing, so a record with pending deletions or an unreadable journal stays for a later
 * pass.
 */
#include "vetra/executor/run_record.h"

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "localapi/cleanup_journal.h"

namespace executor {

namespace {

// Run folders sit at <report path>/<execution>/<suite>/<group>/<test case>.
constexpr int kRunFolderDepth = 4;

void FindBelow(const std::string& dir, int depth, std::vector<std::string>& out) {
  // At depth 0 `dir` is a run folder; only a regular record file there counts, and nothing deeper
  // is searched.
  if (depth == 0) {
    std::string file = base::path::Join(dir, kRunRecordFile);
    if (base::file::IsRegular(file)) out.push_back(file);
    return;
  }
  auto entries = base::file::ListDir(dir);
  // An unlistable folder is skipped rather than failing the whole search.
  if (!entries) return;
  for (const auto& e : *entries)
    if (e.is_dir) FindBelow(base::path::Join(dir, e.name), depth - 1, out);
}

}  // namespace

base::Status WriteRunRecord(const std::string& artifactsDir, const RunRecord& r) {
  // OrderedJson keeps the keys in this order in the written file.
  base::json::OrderedJson doc = {{"executionId", r.executionId}, {"suiteId", r.suiteId},
                                 {"suiteVersion", r.suiteVersion}, {"groupId", r.groupId},
                                 {"testCaseId", r.testCaseId},   {"poolId", r.poolId},
                                 {"deviceId", r.deviceId},
                                 {"journalPath", r.journalPath}, {"tempDir", r.tempDir}};
  return base::file::WriteFileAtomic(base::path::Join(artifactsDir, kRunRecordFile), doc.dump(2) + "\n", 0600);
}

base::Result<RunRecord> ReadRunRecord(const std::string& recordFile) {
  auto text = base::file::ReadFile(recordFile);
  if (!text) return base::Err(text.error());
  // Parsing without exceptions marks invalid JSON as discarded instead of throwing.
  auto doc = base::json::Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return base::Err(base::Sprintf("%s is not a JSON object", recordFile));
  RunRecord r;
  const std::pair<const char*, std::string*> fields[] = {
      {"executionId", &r.executionId}, {"suiteId", &r.suiteId},         {"suiteVersion", &r.suiteVersion},
      {"groupId", &r.groupId},         {"testCaseId", &r.testCaseId},   {"poolId", &r.poolId},
      {"deviceId", &r.deviceId},
      {"journalPath", &r.journalPath}, {"tempDir", &r.tempDir}};
  for (const auto& [key, out] : fields) {
    // A missing key leaves its field empty; a present value that fails to decode returns an error
    // prefixed with the file name.
    if (const auto* v = base::json::FindMember(doc, key)) {
      if (auto s = base::json::Decode(*v, *out, key); !s) return base::Err(base::Sprintf("%s: %v", recordFile, s.error()));
    }
  }
  // Only the execution and test case ids are required; every other field may be empty.
  if (r.executionId.empty() || r.testCaseId.empty())
    return base::Err(base::Sprintf("%s names no execution or test case", recordFile));
  return r;
}

std::vector<std::string> FindRunRecords(const std::string& reportPath, const std::string& skipExecution) {
  std::vector<std::string> out;
  auto executions = base::file::ListDir(reportPath);
  if (!executions) return out;
  for (const auto& e : *executions)
    if (e.is_dir && e.name != skipExecution) FindBelow(base::path::Join(reportPath, e.name), kRunFolderDepth - 1, out);
  return out;
}

bool SettleRunRecord(const std::string& recordFile, const RunRecord& r) {
  auto log = base::log::Console();
  if (!r.tempDir.empty() && base::file::Exists(r.tempDir)) {
    // A failed removal only logs a warning; the journal still decides whether the record stays.
    if (auto s = base::file::RemoveAll(r.tempDir); !s)
      log->Warn(base::Sprintf("unable to remove the test case's temporary folder %s: %v", r.tempDir, s.error()));
  }
  auto left = localapi::ReadCleanupJournal(r.journalPath);
  // An unreadable journal is treated like one with entries left, so the record is kept.
  if (!left || !left->empty()) return false;
  if (auto s = base::file::RemoveAll(recordFile); !s) {
    log->Warn(base::Sprintf("unable to remove %s: %v", recordFile, s.error()));
    return false;
  }
  return true;
}

}  // namespace executor
