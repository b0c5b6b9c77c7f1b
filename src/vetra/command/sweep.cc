/*
 * Finds the run records of earlier executions under the report path, reads each record's clean-up
 * journal and sorts it. An empty journal settles the record. A journal from another device pool,
 * or any journal when no pool is given, is only reported. A journal on this pool has its test case
 * scheduled again in clean-up mode, then the journal is read once more to decide between cleaned
 * and failed. The counts come back in a SweepOutcome; a record that cannot be read is warned about
 * and counted nowhere.
 */
#include "vetra/command/sweep.h"

#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "localapi/cleanup_journal.h"
#include "vetra/config/config.h"
#include "vetra/device/types.h"
#include "vetra/executor/run_record.h"
#include "vetra/scheduler/scheduler.h"
#include "vetra/scheduler/task.h"
#include "vetra/scheduler/task_manager.h"
#include "vetra/scheduler/test_filter.h"
#include "vetra/suite/suite_manager.h"

namespace command {

namespace {

// Each entry becomes "kind name" and the entries are joined by ", ": entries {file, a} and {dir,
// b} give "file a, dir b".
std::string EntriesText(const std::vector<localapi::JournalEntry>& entries) {
  std::vector<std::string> items;
  for (const auto& e : entries) items.push_back(e.kind + " " + e.name);
  return base::Join(items, ", ");
}

// Runs the record's test case in clean-up mode; the journal tells afterwards what is left.
base::Status RunCleanUp(const SweepInputs& in, const executor::RunRecord& rec) {
  // The search takes both the suite id and the version the run recorded, so a suite installed only
  // in another version is not found.
  auto found = in.suites->SearchSuites(rec.suiteId, rec.suiteVersion);
  if (!found)
    return base::Err(base::Sprintf("suite %s version %s is no longer installed", rec.suiteId, rec.suiteVersion));
  // The clean-up variables are added to this copy only, not to the suite object the manager
  // returned.
  auto copy = std::make_shared<suite::Suite>(**found);
  copy->EnvironmentVariables.push_back({localapi::kCleanupOnlyEnv, "1"});
  copy->EnvironmentVariables.push_back({localapi::kCleanupJournalEnv, rec.journalPath});
  // Filed under the killed execution: its test log goes on with the clean-up.
  auto task = task::NewStartSuiteTask(rec.executionId, in.pool, copy, in.userData, *in.config,
                                      {filter::NewGroupFilter({rec.groupId}), filter::NewTestCaseFilter({rec.testCaseId})},
                                      {}, false);
  // The group and test-case filters leave no test case when either has left the suite; such a task
  // is refused rather than scheduled.
  if (task->TestCases().empty())
    return base::Err(base::Sprintf("suite %s version %s no longer holds test case %s of group %s", rec.suiteId,
                                   rec.suiteVersion, rec.testCaseId, rec.groupId));
  in.taskManager->PutTask(task);
  in.scheduler->ScheduleTask(task);
  return base::Ok();
}

}  // namespace

SweepOutcome SweepKilledRuns(const SweepInputs& in) {
  auto console = base::log::Console();
  SweepOutcome out;
  // FindRunRecords leaves out the records of skipExecution. Every failure path below continues
  // with the next record, so one bad record does not end the sweep.
  for (const auto& file : executor::FindRunRecords(in.config->ReportPath, in.skipExecution)) {
    auto rec = executor::ReadRunRecord(file);
    // An unreadable record is only warned about and falls into none of the three counts.
    if (!rec) {
      console->Warn(base::Sprintf("Unable to read the record of a past test run: %v", rec.error()));
      continue;
    }
    const std::string& origin = rec->executionId;
    if (!in.onlyExecution.empty() && origin != in.onlyExecution) continue;
    auto entries = localapi::ReadCleanupJournal(rec->journalPath);
    // A journal that cannot be read counts as failed, since what the run left is unknown.
    if (!entries) {
      console->Error(base::Sprintf("Unable to read what execution %s left for test case %s: %v", origin,
                                   rec->testCaseId, entries.error()));
      ++out.failed;
      continue;
    }
    // Nothing is left to delete, so the record is settled and counted nowhere; the result of
    // settling is ignored.
    if (entries->empty()) {
      (void)executor::SettleRunRecord(file, *rec);
      continue;
    }
    // Nothing is run without a pool or for a record of another pool; the message names the command
    // to run there, so pool p2 gives --pool-id p2.
    if (!in.pool || rec->poolId != in.pool->Id) {
      console->Warn(base::Sprintf(
          "Execution %s left %d resource(s) of test case %s on device pool %s; run \"vetra cleanup --pool-id %s\" "
          "to delete them: %s",
          origin, static_cast<int64_t>(entries->size()), rec->testCaseId, rec->poolId, rec->poolId,
          EntriesText(*entries)));
      ++out.otherPool;
      continue;
    }
    console->Info(base::Sprintf("Cleaning up what execution %s left for test case %s: %s", origin, rec->testCaseId,
                                EntriesText(*entries)));
    // The clean-up is scheduled on the pool, not on the recorded device, so with more than one
    // device only this warning marks the difference.
    if (in.pool->Devices.size() > 1 && !rec->deviceId.empty())
      console->Warn(base::Sprintf("The pool has several devices; the run had device %s", rec->deviceId));
    base::Status ran = RunCleanUp(in, *rec);
    // The journal is read again once scheduling has returned. The record counts as cleaned only
    // when scheduling succeeded and the journal is readable and empty.
    auto left = localapi::ReadCleanupJournal(rec->journalPath);
    // The clean-up run itself wrote and settled this folder's record.
    if (ran && left && left->empty()) {
      console->Info(base::Sprintf("Cleaned up what execution %s left for test case %s", origin, rec->testCaseId));
      ++out.cleaned;
      continue;
    }
    // The reason shows the first problem found, in this order: the scheduling error, then the
    // entries still listed, then the error from reading the journal. The journal stays in place
    // for the next sweep.
    std::string why = !ran ? ran.error().message()
                           : (left ? "not deleted: " + EntriesText(*left) : left.error().message());
    console->Error(base::Sprintf("Could not clean up what execution %s left for test case %s (kept in %s for the "
                                 "next try): %s",
                                 origin, rec->testCaseId, rec->journalPath, why));
    ++out.failed;
  }
  return out;
}

}  // namespace command
