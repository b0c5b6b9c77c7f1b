/*
 * Turns execution store records into summaries for listing and plans retries of failed test cases.
 * CollectExecutions fills each summary from the record's state, timestamps, suite run and result.
 * When the run or the result is missing, it falls back to the suite report in the results folder,
 * and it sorts the summaries newest first. ExecutionsTable and ExecutionsJson render those
 * summaries. PlanRetry picks the failed cases of one finished run, and RetryOptions turns that
 * plan into run-suite flags.
 */
#include "vetra/command/history.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"
#include "vetra/report/junit.h"
#include "vetra/report/summary.h"

namespace command {

namespace {

// Maps a stored state to the state the listing shows. A "running" record whose last update is more
// than heartbeatStaleMs old reads as crashed: with 15000 ms, a record updated 70000 ms ago is
// crashed, one updated 2000 ms ago is running, and exactly 15000 ms stays running. Unknown states
// pass through unchanged.
std::string FriendlyState(const std::string& stored, int64_t lastUpdatedMs, const HistorySettings& s) {
  if (stored == "running") return s.nowMs - lastUpdatedMs > s.heartbeatStaleMs ? "crashed" : "running";
  if (stored == "interruptReported") return "interrupted";
  if (stored == "crashReported") return "crashed";
  if (stored == "panicked" || stored == "panicReported") return "panicked";
  return stored;
}

// The suite report of an execution folder: "<suiteId>_Report.xml", if any.
std::optional<std::pair<std::string, report::JUnitTestSuiteResult>> ReadSuiteReport(const std::string& dir) {
  // A folder that cannot be listed counts as having no report.
  auto entries = base::file::ListDir(dir);
  if (!entries) return std::nullopt;
  for (const auto& e : *entries) {
    // Takes the first file, in listing order, that ends in the suffix and can be both read and
    // parsed; other files are skipped silently.
    if (e.is_dir || !e.name.ends_with("_Report.xml")) continue;
    auto text = base::file::ReadFile(base::path::Join(dir, e.name));
    if (!text) continue;
    auto parsed = report::ParseJUnitReport(*text);
    if (!parsed) continue;
    // The suite id is the file name without the suffix, so "OLD_Report.xml" gives "OLD".
    return std::make_pair(e.name.substr(0, e.name.size() - std::string("_Report.xml").size()), std::move(*parsed));
  }
  return std::nullopt;
}

// Adds the totals of one parsed report to the summary. Any case that is not failed, error or
// skipped counts as passed, so one plain case and one failure give passed 1, failed 1.
void CountFrom(const report::JUnitTestSuiteResult& root, ExecutionSummary& out) {
  out.hasCounts = true;
  for (const auto& g : root.Groups)
    for (const auto& c : g.TestCases) {
      switch (report::KindOf(c)) {
        case report::CaseKind::kFailed: ++out.failed; break;
        case report::CaseKind::kError: ++out.errors; break;
        case report::CaseKind::kSkipped: ++out.skipped; break;
        default: ++out.passed;
      }
    }
}

// Rounds up to whole seconds before formatting: 1 ms becomes 1 s, and 29000 ms stays 29 s.
std::string Duration(int64_t ms) { return report::FormatExecutionTime((ms + 999) / 1000); }

}  // namespace

std::vector<ExecutionSummary> CollectExecutions(const std::vector<store::ExecutionRecord>& records,
                                                const HistorySettings& settings) {
  std::vector<ExecutionSummary> out;
  for (const auto& r : records) {
    ExecutionSummary e;
    e.id = r.id;
    e.startedMs = r.Millis(store::kStartedMsField);
    e.storedState = r.Field(store::kStateField);
    const int64_t lastUpdated = r.Millis(store::kLastUpdatedMsField);
    e.state = FriendlyState(e.storedState, lastUpdated, settings);
    // The run's own report directory wins; otherwise the folder is the execution id under the
    // configured results path.
    e.reportDir = r.run && !r.run->reportDir.empty() ? r.run->reportDir : base::path::Join(settings.reportPath, r.id);
    // A path that is not an existing directory marks the reports as deleted, and then no report is
    // read from it.
    e.reportsDeleted = !base::file::IsDir(e.reportDir);
    if (r.run) {
      e.suiteId = r.run->suiteId;
      e.suiteVersion = r.run->suiteVersion;
      e.poolId = r.run->poolId;
      e.retryOf = r.run->retryOf;
    }
    // Stored totals take precedence: a report is counted only when these are absent.
    if (r.result) {
      e.hasCounts = true;
      e.passed = r.result->passed;
      e.failed = r.result->failed;
      e.errors = r.result->errors;
      e.skipped = r.result->skipped;
    }
    if (!r.run || !r.result) {
      // Older records and unfinished runs: the report in the results folder tells what it can.
      auto found = e.reportsDeleted ? std::nullopt : ReadSuiteReport(e.reportDir);
      if (!r.run && !found) continue;  // not a suite run (a listing command, say)
      if (found) {
        // The report's suite id fills in only when the record gave none.
        if (e.suiteId.empty()) e.suiteId = found->first;
        if (!e.hasCounts) CountFrom(found->second, e);
      }
    }
    // The run ends at the stored end time when that is positive, or else at the last update; a
    // stale "running" record shown as crashed therefore ends at its last heartbeat.
    int64_t end = r.result && r.result->endedMs > 0 ? r.result->endedMs : lastUpdated;
    // A live run is measured up to now: a run started 5000 ms ago gives 5000.
    if (e.state == "running") end = settings.nowMs;
    // Clamped at zero when the end comes before the start.
    e.durationMs = std::max<int64_t>(0, end - e.startedMs);
    out.push_back(std::move(e));
  }
  // Newest start first; runs with equal start times are ordered by id, descending, so the order is
  // deterministic.
  std::sort(out.begin(), out.end(), [](const ExecutionSummary& a, const ExecutionSummary& b) {
    return a.startedMs != b.startedMs ? a.startedMs > b.startedMs : a.id > b.id;
  });
  return out;
}

// Renders a left-aligned text table with a header row. Each column is as wide as its longest cell
// plus two spaces, and the last column is not padded.
std::string ExecutionsTable(const std::vector<ExecutionSummary>& executions) {
  std::vector<std::vector<std::string>> rows = {{"EXECUTION ID", "STARTED", "SUITE", "POOL", "STATE", "PASSED",
                                                 "FAILED", "ERRORS", "SKIPPED", "DURATION", "RETRY OF", "REPORTS"}};
  for (const auto& e : executions) {
    // Unknown totals show as "-" rather than 0.
    auto count = [&](int64_t n) { return e.hasCounts ? std::to_string(n) : std::string("-"); };
    // Shows "-" without a suite id, the id alone without a version, and otherwise id and version
    // separated by a space, such as "DEMO 1.0.0".
    std::string suite = e.suiteId.empty() ? "-" : e.suiteVersion.empty() ? e.suiteId : e.suiteId + " " + e.suiteVersion;
    const auto started = base::Clock::time_point(std::chrono::milliseconds(e.startedMs));
    rows.push_back({e.id, base::FormatLocal(started, "%Y-%m-%d %H:%M:%S"), suite, e.poolId.empty() ? "-" : e.poolId,
                    e.state, count(e.passed), count(e.failed), count(e.errors), count(e.skipped),
                    Duration(e.durationMs), e.retryOf.empty() ? "-" : e.retryOf,
                    e.reportsDeleted ? "(deleted) " + e.reportDir : e.reportDir});
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads each cell to the column width plus two: a 3-character cell in a 12-wide column gets
      // 11 spaces.
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  // An empty list still prints the header row before this message.
  if (executions.empty()) out += "No test suite executions recorded yet.\n";
  return out;
}

// One JSON object per summary, with members in insertion order, indented by 4 spaces and followed
// by a trailing newline.
std::string ExecutionsJson(const std::vector<ExecutionSummary>& executions) {
  base::json::OrderedJson list = base::json::OrderedJson::array();
  for (const auto& e : executions) {
    base::json::OrderedJson j;
    j["executionId"] = e.id;
    j["startedAt"] = base::FormatRFC3339Local(base::Clock::time_point(std::chrono::milliseconds(e.startedMs)));
    j["suiteId"] = e.suiteId;
    j["suiteVersion"] = e.suiteVersion;
    j["poolId"] = e.poolId;
    j["state"] = e.state;
    j["storedState"] = e.storedState;
    if (e.hasCounts) {
      j["passed"] = e.passed;
      j["failed"] = e.failed;
      j["errors"] = e.errors;
      j["skipped"] = e.skipped;
    } else {
      // Unknown totals are JSON null, so a reader can tell them apart from a run that counted
      // zero.
      for (const char* k : {"passed", "failed", "errors", "skipped"}) j[k] = nullptr;
    }
    j["durationMs"] = e.durationMs;
    j["retryOf"] = e.retryOf;
    j["reportPath"] = e.reportDir;
    j["reportsDeleted"] = e.reportsDeleted;
    list.push_back(std::move(j));
  }
  return base::json::Dump(list, 4) + "\n";
}

// Finds the execution by id, and the first match wins. It must have recorded both its suite run
// and its result.
base::Result<std::optional<RetryPlan>> PlanRetry(const std::vector<store::ExecutionRecord>& records,
                                                 const std::string& executionId) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const store::ExecutionRecord& r) { return r.id == executionId; });
  if (it == records.end())
    return base::Err(base::Sprintf("no execution with id %q is recorded; list-executions shows the known ones",
                                   executionId));
  if (!it->run)
    return base::Err(base::Sprintf("execution %s did not record the test suite it ran, so it cannot be retried",
                                   executionId));
  if (!it->result)
    return base::Err(base::Sprintf(
        "execution %s ended before its test suite did (state %s), so its failed test cases are not known", executionId,
        it->Field(store::kStateField)));
  // A finished run with no failed cases is success with no plan, not an error.
  if (it->result->failedTestCases.empty()) return std::optional<RetryPlan>();
  RetryPlan plan;
  plan.executionId = executionId;
  plan.run = *it->run;
  plan.testCases = it->result->failedTestCases;
  std::set<std::string> groups, tests;
  // Group ids and test ids are deduplicated in first-seen order: cases (g1,t1), (g2,t2), (g2,t1)
  // give groups g1, g2 and tests t1, t2, while all three cases stay in testCases.
  for (const auto& t : plan.testCases) {
    if (groups.insert(t.groupId).second) plan.groupIds.push_back(t.groupId);
    if (tests.insert(t.testCaseId).second) plan.testIds.push_back(t.testCaseId);
  }
  return std::optional<RetryPlan>(std::move(plan));
}

// Refuses flags that would choose another suite, other userdata or another test selection, then
// copies the flags and sets the suite, pool, userdata and upgrade options from the plan.
base::Result<cli::ParsedCommand> RetryOptions(const cli::ParsedCommand& flags, const RetryPlan& plan) {
  for (const char* f : {"suite-id", "userdata"})
    if (!flags.Text(f).empty()) return base::Err(base::Sprintf("--retry cannot be combined with --%s", f));
  for (const char* f : {"group-id", "test-id", "skip-group-id"})
    if (!flags.List(f).empty()) return base::Err(base::Sprintf("--retry cannot be combined with --%s", f));
  // The retry keeps the version it repeats.
  if (base::ToLower(flags.Text("upgrade-test-suite")) == "y")
    return base::Err("--retry runs the test suite version of the execution it retries: it cannot be combined with "
                     "--upgrade-test-suite y");
  cli::ParsedCommand out = flags;
  // The suite id takes the form "<suiteId>_<version>", such as "DEMO_1.0.0".
  out.text.insert_or_assign("suite-id", plan.run.suiteId + "_" + plan.run.suiteVersion);
  // A pool id given on the command line is kept; only an empty one takes the pool of the retried
  // run.
  if (out.Text("pool-id").empty()) out.text.insert_or_assign("pool-id", plan.run.poolId);
  // The userdata file is always the retried run's, even when that is empty.
  out.text.insert_or_assign("userdata", plan.run.userDataFile);
  // Set off explicitly, matching the refusal above.
  out.text.insert_or_assign("upgrade-test-suite", std::string("n"));
  return out;
}

}  // namespace command
