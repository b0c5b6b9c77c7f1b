// What a test-case process could leave behind should the runner die while it runs: a record of
// the run (suite, test case, pool, its clean-up journal and temporary folder) written beside
// its artifacts before it starts and removed once it has ended with nothing left to delete.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace executor {

inline constexpr char kRunRecordFile[] = ".vetra-run.json";
// The process's temporary folder (TMPDIR), inside its artifacts folder.
inline constexpr char kRunTempDir[] = ".tmp";

struct RunRecord {
  std::string executionId;
  std::string suiteId;
  std::string suiteVersion;
  std::string groupId;
  std::string testCaseId;
  std::string poolId;
  std::string deviceId;
  std::string journalPath;  // the test case's clean-up journal
  std::string tempDir;      // removed with whatever the process left in it
};

// Writes the record into `artifactsDir` (synced: it must survive a crash of the host).
base::Status WriteRunRecord(const std::string& artifactsDir, const RunRecord& record);
base::Result<RunRecord> ReadRunRecord(const std::string& recordFile);
// Every record below `reportPath` (one per run folder), sorted; those of `skipExecution` left out.
std::vector<std::string> FindRunRecords(const std::string& reportPath, const std::string& skipExecution = "");
// Once the process has ended: its temporary folder goes, and the record with it unless the
// journal still names something to delete. True when the record is gone.
bool SettleRunRecord(const std::string& recordFile, const RunRecord& record);

}  // namespace executor
