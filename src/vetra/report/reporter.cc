/*
 * Builds one suite-wide JUnit report from individual test runs and writes the report files at the
 * end. Each run arrives either as an entry handed in directly (AddJUnitTestResult) or through
 * AddTestResult, which reads the JUnit file in the run's artifacts folder or synthesizes an entry
 * from the run's own result. All entries land in root_, under mu_, with groups_ mapping a group id
 * to its place in root_.Groups and each entry name to its test case. After the runs, the report
 * XML, the cohort report and the summary are built from snapshots of that state. Metrics are sent
 * along the way, and a process-wide suite-level reporter can be set and read.
 */
#include "vetra/report/reporter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "base/file.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/osdetect.h"
#include "vetra/config/config.h"
#include "vetra/config/products.h"
#include "vetra/report/cohort.h"
#include "vetra/report/summary.h"
#include "vetra/testrun/testrun.h"

namespace report {

namespace {

using Clock = std::chrono::system_clock;
using base::log::Field;
using base::log::Fields;
using metrics::Dimension;
using metrics::DimensionKind;
using metrics::Dimensions;
using testrun::ExecutionResult;

// The suite id names files and a folder that is removed recursively: it must stay one
// plain path element.
bool IsPlainName(std::string_view s) {
  // The view is three bytes long so that NUL is among the rejected characters. This rejects empty,
  // ".", "..", and any name holding a slash, a backslash or a NUL.
  return !s.empty() && s != "." && s != ".." && s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The precedence here is error, then failure, then skip, unlike KindOf, which puts failure first.
// An entry carrying both a failure and error text therefore counts as failed in the totals but
// sets the run's result to an execution error.
ExecutionResult ResultOfEntry(const JUnitTestCaseResult& c) {
  if (!c.Error.empty()) return ExecutionResult::kExecutionError;
  if (c.FailureMessage) return ExecutionResult::kFailed;
  if (c.Skipped) return ExecutionResult::kSkipped;
  return ExecutionResult::kPassed;
}

// Error text and disabled count of the group read from a test case's own JUnit file.
struct FileGroup {
  std::string error;
  int64_t disabled = 0;
};

class reporter : public Reporter {
 public:
  // Every option left empty gets a default here, so the methods below never check for a missing
  // clock, logger, metrics client, signing key or OS name.
  reporter(ReportInput in, std::shared_ptr<metrics::MetricClient> m, ReporterOptions o)
      : in_(std::move(in)), metrics_(std::move(m)), opts_(std::move(o)) {
    if (!metrics_) metrics_ = std::make_shared<metrics::NoOpMetrics>();
    if (!opts_.now) opts_.now = [] { return Clock::now(); };
    log_ = opts_.logger ? opts_.logger : base::log::GetOrConsole(base::log::kTestManagerLog);
    if (opts_.signingKey.hexKey.empty()) opts_.signingKey = BuildSigningKey();
    if (opts_.osName.empty()) opts_.osName = platform::HostOs();
    root_.Name = in_.Suite.Id + " results";
    root_.InitTime = opts_.now();
    product_.Name = in_.Suite.Title;
    execDir_ = base::path::Join(in_.ReportPath, in_.ExecutionId);
    // The report file is <ReportPath>/<ExecutionId>/<SuiteId>_Report.xml.
    reportFile_ = base::path::Join(execDir_, base::Sprintf("%s_%s", in_.Suite.Id, "Report.xml"));
  }

  base::Status AddJUnitTestResult(const JUnitTestCaseResult& testCase, testrun::Testrun& testRun) override {
    base::MutexLock lock(mu_);
    return AddJUnitLocked(testCase, testRun);
  }

  void AddProductFeature(const std::string& name, const std::string& value, bool isSupported, bool isRequired,
                         bool isFeatureTested) override;
  base::Status AddTestResult(testrun::Testrun& testRun) override;
  base::Status CreateCohortReport(const config::Config& config) override;
  base::Status CreateJunitSuiteResultXml() override;
  base::Status DeleteIntermediateReports() override;

  JUnitTestSuiteResult FinalJunitSuiteResult() override {
    base::MutexLock lock(mu_);
    return root_;
  }

  base::Result<JUnitTestGroupResult> GetJUnitGroupResult(const std::string& groupId) override {
    base::MutexLock lock(mu_);
    auto it = groups_.find(groupId);
    if (it == groups_.end()) return base::Err(base::Sprintf("junit group result does not exist for groupId %s", groupId));
    // Returns a copy, so the caller does not see entries added later.
    return root_.Groups[it->second.pos];
  }

  report::Product Product() override {
    base::MutexLock lock(mu_);
    return product_;
  }

  std::optional<report::ProductFeatures> ProductFeatures() override {
    base::MutexLock lock(mu_);
    return product_.ProductFeatures;
  }

  std::string ReportSummary() override;
  std::vector<std::string> UnwrittenReports() override;

  std::vector<TestRunSpan> TestRunSpans() override {
    base::MutexLock lock(mu_);
    return spans_;
  }

 private:
  // pos stays valid because groups are only ever appended to root_.Groups. A pointer to a
  // GroupIndex also survives later inserts, since unordered_map keeps element references across
  // rehashing.
  struct GroupIndex {
    size_t pos = 0;                                  // in root_.Groups
    std::unordered_map<std::string, size_t> names;  // entry name -> index in TestCases
  };

  base::Status AddJUnitLocked(const JUnitTestCaseResult& testCase, testrun::Testrun& run) REQUIRES(mu_);
  base::Status AddTestResultLocked(testrun::Testrun& run) REQUIRES(mu_);
  base::Status AddFromArtifacts(testrun::Testrun& run) REQUIRES(mu_);
  void MakeExecutionError(testrun::Testrun& run) REQUIRES(mu_);
  // Moves the entries into the report; returns the group's index for the last one.
  GroupIndex* AddEntries(JUnitTestCaseResult* entries, size_t count, testrun::Testrun& run, const FileGroup* file)
      REQUIRES(mu_);
  JUnitTestGroupResult& GroupFor(testrun::Testrun& run, GroupIndex** index) REQUIRES(mu_);
  // `listing`: the artifacts folder's entries when the caller has just read them.
  void ReadProductVersion(testrun::Testrun& run, const std::vector<base::file::DirEntry>* listing = nullptr)
      REQUIRES(mu_);
  void RecordStatusMetric(const JUnitTestCaseResult& c, testrun::Testrun& run);
  void CountRun(ExecutionResult r) {
    // This is an atomic counter, so it may be updated with or without holding mu_.
    if (r != ExecutionResult::kPassed && r != ExecutionResult::kSkipped) failedRuns_.fetch_add(1);
  }
  Dimensions SuiteDimensions(const testrun::Testrun& run) const;
  // A run that never started (no start time) has no place on the timeline.
  void RecordSpanLocked(const testrun::Testrun& run) REQUIRES(mu_) {
    // A default time point marks an unset time. A run that has not ended yet gets now as its end.
    if (run.StartTime == Clock::time_point{}) return;
    TestRunSpan s;
    s.groupId = run.TestCase->GroupId;
    s.testCaseId = run.TestCase->Id;
    s.deviceId = run.DeviceId();
    s.start = run.StartTime;
    s.end = run.EndTime == Clock::time_point{} ? opts_.now() : run.EndTime;
    auto report = run.Report();
    s.result = report ? report->Result : ExecutionResult::kExecutionError;
    spans_.push_back(std::move(s));
  }
  // This locks mu_ itself, so callers must have released mu_ before calling it.
  void NoteUnwritten(const std::string& file, const base::Error& err) {
    base::MutexLock lock(mu_);
    unwritten_.push_back(base::Sprintf("%s: %v", file, err));
  }

  ReportInput in_;
  std::atomic<int64_t> failedRuns_{0};  // runs that ended neither passed nor skipped
  std::string execDir_;
  std::string reportFile_;
  base::Mutex mu_;
  std::vector<std::string> unwritten_ GUARDED_BY(mu_);  // report files that could not be written
  std::unordered_map<std::string, GroupIndex> groups_ GUARDED_BY(mu_);
  JUnitTestSuiteResult root_ GUARDED_BY(mu_);
  report::Product product_ GUARDED_BY(mu_);
  std::shared_ptr<metrics::MetricClient> metrics_;
  ReporterOptions opts_;
  std::shared_ptr<base::log::Logger> log_;
  std::vector<TestRunSpan> spans_ GUARDED_BY(mu_);
};

// The first run of a group creates the group, taking that run's start as InitTime and its optional
// flag. A retry run also gets a retryOf property holding the id being retried.
JUnitTestGroupResult& reporter::GroupFor(testrun::Testrun& run, GroupIndex** index) {
  const auto& tc = *run.TestCase;
  auto it = groups_.find(tc.GroupId);
  if (it == groups_.end()) {
    JUnitTestGroupResult g;
    g.Name = tc.GroupId;
    g.InitTime = run.StartTime;
    g.Optional = tc.GroupOptional;
    if (!in_.RetryOf.empty()) g.GroupProperties = JUnitProperties{{JUnitProperty{"retryOf", in_.RetryOf}}};
    root_.Groups.push_back(std::move(g));
    it = groups_.emplace(tc.GroupId, GroupIndex{root_.Groups.size() - 1, {}}).first;
  }
  *index = &it->second;
  return root_.Groups[it->second.pos];
}

// Traced: when "t" first arrives as skipped, the group and root_ go to Tests 1, Skipped 1. When
// "t" then arrives as failed, the skip is taken back (Tests 0, Skipped 0) and the failure counted
// (Tests 1, Failures 1). Any other repeat of a name is logged and dropped without touching the
// counters.
reporter::GroupIndex* reporter::AddEntries(JUnitTestCaseResult* entries, size_t count, testrun::Testrun& run,
                                           const FileGroup* file) {
  const auto now = opts_.now();
  // The suite time only grows: it is the largest whole-second span from suite start to any add.
  root_.Time = std::max(root_.Time, CeilSeconds(now - root_.InitTime));
  if (file != nullptr) {
    root_.Disabled += file->disabled;
    // This counts one error per file that has group error text, however many entries it has.
    if (!file->error.empty()) root_.Errors += 1;
  }
  GroupIndex* index = nullptr;
  JUnitTestGroupResult& group = GroupFor(run, &index);
  for (size_t k = 0; k < count; ++k) {
    JUnitTestCaseResult& e = entries[k];
    e.TestId = run.TestCase->Id;
    const CaseKind kind = KindOf(e);
    // The index is recorded before the push_back, so it points at the slot the new entry is about
    // to fill.
    auto [found, added] = index->names.try_emplace(e.Name, group.TestCases.size());
    if (!added) {
      JUnitTestCaseResult& old = group.TestCases[found->second];
      // A skip may be followed by the real outcome of the same test: the outcome replaces it,
      // so the test is listed and counted once.
      if (KindOf(old) != CaseKind::kSkipped || kind == CaseKind::kSkipped) {
        log_->Warn(base::Sprintf(
            "the test case result for %s already exists. Ignoring the duplicate result received...", e.Name));
        continue;
      }
      CountEntry(group, CaseKind::kSkipped, -1);
      CountEntry(root_, CaseKind::kSkipped, -1);
      old = std::move(e);
    } else {
      group.TestCases.push_back(std::move(e));
    }
    CountEntry(group, kind);
    CountEntry(root_, kind);
    // The group time is measured from the earliest start among the group's runs, so an early run
    // added late still widens it.
    if (run.StartTime < group.InitTime) group.InitTime = run.StartTime;
    group.Time = std::max(group.Time, CeilSeconds(now - group.InitTime));
  }
  if (file != nullptr) {
    // Error texts of several files are joined with no separator.
    group.Error += file->error;
    group.Disabled += file->disabled;
  }
  return index;
}

base::Status reporter::AddJUnitLocked(const JUnitTestCaseResult& testCase, testrun::Testrun& run) {
  // The caller's entry is copied because AddEntries moves out of what it is given.
  JUnitTestCaseResult entry = testCase;
  GroupIndex* index = AddEntries(&entry, 1, run, nullptr);
  if (product_.Version.empty()) ReadProductVersion(run);
  // The run's result follows the entry that the report now holds under that name.
  const auto& held = root_.Groups[index->pos].TestCases[index->names.at(testCase.Name)];
  ExecutionResult result = ResultOfEntry(held);
  run.SetAddedJunitResult(true);
  run.SetReport(testrun::ExecutionReport{result});
  if (log_->Enabled(base::log::Level::kDebug)) {
    log_->Debug("result", {{"executionId", in_.ExecutionId},
                           {"testCaseId", run.TestCase->Id},
                           {"report_result", testrun::ResultText(result)}});
  }
  // The metric describes the submitted entry, not the one held.
  RecordStatusMetric(testCase, run);
  return base::Ok();
}

base::Status reporter::AddTestResult(testrun::Testrun& run) {
  base::MutexLock lock(mu_);
  base::Status s = AddTestResultLocked(run);
  // The span is recorded even when adding the result failed.
  RecordSpanLocked(run);
  return s;
}

base::Status reporter::AddTestResultLocked(testrun::Testrun& run) {
  // A run that failed to start gets a synthesized entry with classname "<suite> <group>", the
  // start error as its error text, and the time since the run's start.
  if (auto startError = run.FailedToRunError()) {
    const auto& tc = *run.TestCase;
    JUnitTestCaseResult entry;
    entry.ClassName = base::Sprintf("%v %v", tc.SuiteId, tc.GroupId);
    entry.Name = tc.Id;
    entry.Error = startError->message();
    entry.Time = CeilSeconds(opts_.now() - run.StartTime);
    return AddJUnitLocked(entry, run);
  }
  return AddFromArtifacts(run);
}

// Used when the run's JUnit file cannot be read or parsed, or has no group. The run then counts as
// failed and gets one error entry named after the test id.
void reporter::MakeExecutionError(testrun::Testrun& run) {
  run.SetReport(testrun::ExecutionReport{ExecutionResult::kExecutionError});
  JUnitTestCaseResult entry;
  entry.Name = run.TestCase->Id;
  entry.Error = "execution error";
  CountRun(ExecutionResult::kExecutionError);
  AddEntries(&entry, 1, run, nullptr);
}

base::Status reporter::AddFromArtifacts(testrun::Testrun& run) {
  // A run whose entry already came through AddJUnitTestResult is not added a second time.
  if (run.AddedJunitResult()) return base::Ok();
  const auto& tc = *run.TestCase;
  auto listing = base::file::ListDir(run.TestArtifactsPath);
  if (!listing) {
    log_->Error(listing.error().message());
    log_->Error("failed to add test result to junit report", {{"executionId", in_.ExecutionId},
                                                              {"testReportFileName", run.TestArtifactsPath},
                                                              {"error", listing.error()}});
    return base::Err(listing.error());
  }
  std::string reportName;
  for (const auto& e : *listing) {
    // The first entry in listing order whose name contains ".xml" anywhere is taken; any others
    // are ignored.
    if (base::Contains(e.name, ".xml")) {
      reportName = e.name;
      break;
    }
  }
  // Passing the listing spares ReadProductVersion a second read of the folder.
  if (product_.Version.empty()) ReadProductVersion(run, &*listing);

  std::vector<JUnitTestCaseResult> entries;
  std::optional<FileGroup> fileGroup;
  ExecutionResult result;
  if (!reportName.empty()) {
    const std::string file = base::path::Join(run.TestArtifactsPath, reportName);
    const Fields fields{{"executionId", in_.ExecutionId}, {"testReportFileName", file}};
    log_->Debug("junit report file exists", fields);
    auto text = base::file::ReadFile(file);
    if (!text) {
      MakeExecutionError(run);
      Fields f = fields;
      f.emplace_back("error", text.error());
      log_->Error("not able to read test result file", f);
      return base::Err(text.error());
    }
    auto parsed = ParseJUnitReport(*text);
    if (!parsed) {
      MakeExecutionError(run);
      Fields f = fields;
      f.emplace_back("error", parsed.error());
      log_->Error("not able to unmarshal test result file", f);
      return base::Err("not able to unmarshal test result file");
    }
    if (parsed->Groups.empty()) {
      MakeExecutionError(run);
      const char* msg = "junit test report not generated properly, junit test group does not exist";
      log_->Error(msg, {{"groupId", tc.GroupId}});
      return base::Err(msg);
    }
    // Only the first group of the file is used. Its counters and error text decide the run's
    // result, and its entries go into the suite report.
    JUnitTestGroupResult& g = parsed->Groups.front();
    bool anyError = false, anyFailure = false;
    for (const auto& c : g.TestCases) {
      // A metric is sent for each entry in the file, repeats included, and before the run's report
      // is set from this file.
      RecordStatusMetric(c, run);
      anyError |= KindOf(c) == CaseKind::kError;
      anyFailure |= KindOf(c) == CaseKind::kFailed;
    }
    // The entries decide as well as the counters: a file whose counters say nothing must not
    // turn a failed test into a passed run.
    if (g.Errors > 0 || !g.Error.empty() || anyError) {
      result = ExecutionResult::kExecutionError;
    } else if (g.Failures > 0 || anyFailure) {
      result = ExecutionResult::kFailed;
    } else {
      result = ExecutionResult::kPassed;
    }
    run.SetReport(testrun::ExecutionReport{result});
    fileGroup = FileGroup{g.Error, g.Disabled};
    entries = std::move(g.TestCases);
  } else {
    // Without a file, the run's own result picks the entry: a timeout gives "timeout error", a
    // skip gives a skipped entry, and any other result, passed included, gives "execution error".
    log_->Debug("junit report file does not exist", {{"executionId", in_.ExecutionId}});
    auto report = run.Report();
    result = report ? report->Result : ExecutionResult::kExecutionError;
    JUnitTestCaseResult entry;
    entry.Name = tc.Id;
    if (result == ExecutionResult::kTimedOut) {
      entry.Error = "timeout error";
    } else if (result == ExecutionResult::kSkipped) {
      entry.Skipped = JUnitSkippedMessage{};
    } else {
      entry.Error = "execution error";
    }
    // The texts above say what; the run's own last words say why. CI servers show system-err.
    if (!entry.Error.empty()) {
      entry.Cause = run.Cause();
      entry.SystemErr = entry.Cause;
    }
    entries.push_back(std::move(entry));
  }
  // Repeats within the file are resolved first. AddEntries then resolves repeats against entries
  // already held from earlier runs of the group.
  entries = DedupTestCases(std::move(entries));
  CountRun(result);
  AddEntries(entries.data(), entries.size(), run, fileGroup ? &*fileGroup : nullptr);
  return base::Ok();
}

Dimensions reporter::SuiteDimensions(const testrun::Testrun& run) const {
  return metrics::TextDimensions({{"suiteVersion", in_.Suite.Version},
                                  {"suiteId", in_.Suite.Id},
                                  {"groupId", run.TestCase->GroupId},
                                  {"testCaseId", run.TestCase->Id}});
}

void reporter::ReadProductVersion(testrun::Testrun& run, const std::vector<base::file::DirEntry>* given) {
  // If the listing fails, given stays null, no file name is found, and the method returns after
  // the debug log.
  base::Result<std::vector<base::file::DirEntry>> listed = std::vector<base::file::DirEntry>{};
  if (given == nullptr) {
    listed = base::file::ListDir(run.TestArtifactsPath);
    if (listed) given = &*listed;
  }
  std::string name;
  if (given != nullptr) {
    for (const auto& e : *given) {
      // Any file whose name contains product_version.json matches, and the first match in listing
      // order wins.
      if (base::Contains(e.name, "product_version.json")) {
        name = e.name;
        break;
      }
    }
  }
  if (name.empty()) {
    log_->Debug("no version file, skip set product version");
    return;
  }
  const std::string file = base::path::Join(run.TestArtifactsPath, name);
  auto text = base::file::ReadFile(file);
  if (!text) {
    log_->Error(base::Sprintf("unable to read %s file", file), {{"error", text.error()}});
    return;
  }
  // DecodeProductJson changes product_ only on success, so a bad file leaves the product and the
  // metric dimensions unchanged.
  if (auto s = DecodeProductJson(*text, product_); !s) {
    log_->Error(base::Sprintf("unable to unmarshal %s file", file), {{"error", s.error()}});
    return;
  }
  metrics_->AddDimension("productVersion", DimensionKind::kText, product_.Version);
  metrics_->AddDimension("productName", DimensionKind::kText, product_.Name);
  metrics_->CollectMetric(metrics::NewPingMetric("product_status", SuiteDimensions(run)));
}

// A skipped entry counts as a success here. The error dimension takes the failure text when there
// is one, otherwise the error text.
void reporter::RecordStatusMetric(const JUnitTestCaseResult& c, testrun::Testrun& run) {
  const auto& tc = *run.TestCase;
  Dimensions dims = SuiteDimensions(run);
  dims[Dimension{"testCaseName", DimensionKind::kText}] = c.Name;
  dims[Dimension{"isTestcase", DimensionKind::kBool}] = true;
  const bool failed = c.FailureMessage.has_value() || !c.Error.empty();
  dims[Dimension{"isSuccess", DimensionKind::kBool}] = !failed;
  if (failed) dims[Dimension{"error", DimensionKind::kText}] = c.FailureMessage ? c.FailureMessage->Message : c.Error;
  // Count metrics are the generic record with the "COUNT" type.
  metrics_->CollectMetric(metrics::NewGenericMetric("testcase_status", "COUNT", int64_t{1}, std::move(dims)));
  if (!failed) return;

  // The run's report is read as it stands at call time. In AddFromArtifacts that is still the
  // report set before the file was read.
  auto report = run.Report();
  // Any one of three signs makes a timeout: the run timed out, the failure type is "Timeout", or
  // the error text starts with "Test case timeout".
  bool timedOut = (report && report->Result == ExecutionResult::kTimedOut) ||
                  (c.FailureMessage && c.FailureMessage->Type == "Timeout") ||
                  base::HasPrefix(c.Error, "Test case timeout");
  if (!timedOut) return;
  Dimensions t = metrics::TextDimensions({{"suiteId", in_.Suite.Id},
                                          {"testCaseId", tc.Id},
                                          {"groupId", tc.GroupId},
                                          {"testCaseName", c.Name},
                                          {"suiteVersion", in_.Suite.Version}});
  t[Dimension{"timeout", DimensionKind::kDouble}] = run.TimeoutSeconds();
  t[Dimension{"isTestcase", DimensionKind::kBool}] = true;
  t[Dimension{"isTimeout", DimensionKind::kBool}] = true;
  t[Dimension{"isSuccess", DimensionKind::kBool}] = false;
  t[Dimension{"isValidationSuite", DimensionKind::kBool}] = run.IsValidationSuite;
  metrics_->CollectMetric(
      metrics::NewGenericMetric(base::Sprintf("testcase_%s_timeout", tc.Id), "COUNT", int64_t{1}, std::move(t)));
}

void reporter::AddProductFeature(const std::string& name, const std::string& value, bool isSupported,
                                 bool isRequired, bool isFeatureTested) {
  FeatureChange change;
  {
    base::MutexLock lock(mu_);
    // The feature list is created on the first non-blank name. A blank name before that returns
    // here without any metric.
    if (!product_.ProductFeatures && !base::TrimSpace(name).empty()) product_.ProductFeatures.emplace();
    if (!product_.ProductFeatures) return;
    change = MergeProductFeature(*product_.ProductFeatures, name, value, isSupported, isRequired);
  }
  // From here on only metrics are sent, outside the lock. A feature that was not tested updates
  // the product record but sends nothing.
  if (change.ignored || !isFeatureTested) return;
  Dimensions dims = metrics::TextDimensions(
      {{"suiteVersion", in_.Suite.Version}, {"suiteId", in_.Suite.Id}, {"featureName", name}});
  dims[Dimension{"isSupported", DimensionKind::kBool}] = isSupported;
  dims[Dimension{"isRequired", DimensionKind::kBool}] = isRequired;
  if (change.added) metrics_->CollectMetric(metrics::NewPingMetric("product_feature_status", dims));
  bool custom = change.added && change.value != kFeatureSupported && change.value != kFeatureNotSupported;
  // Example: "f" supported with "v1" is added with a custom value, so both metrics go out. "f"
  // supported with "v2" afterwards is a change, so only the with-value metric goes out, carrying
  // "v1,v2".
  if ((change.changed && isSupported) || custom) {
    dims[Dimension{"featureValue", DimensionKind::kText}] = change.value;
    metrics_->CollectMetric(metrics::NewPingMetric("product_feature_with_value_status", std::move(dims)));
  }
}

base::Status reporter::CreateJunitSuiteResultXml() {
  std::string data;
  {
    base::MutexLock lock(mu_);
    // Marshalling happens under the lock; writing happens after it is released, which fail needs
    // because NoteUnwritten takes mu_.
    data = MarshalJUnitReport(root_);
  }
  const Fields base{{"executionId", in_.ExecutionId}, {"suiteReportFileName", reportFile_}};
  auto fail = [&](const char* msg, const base::Error& err) {
    Fields f = base;
    f.emplace_back("error", err);
    log_->Error(msg, f);
    NoteUnwritten(reportFile_, err);
    return base::Err(err);
  };
  // The suite id forms part of the report file name, so a non-plain id is refused before anything
  // is created.
  if (!IsPlainName(in_.Suite.Id)) {
    return fail("not able to marshal test result file",
                base::Errorf("suite id %q cannot name a report file", in_.Suite.Id));
  }
  if (auto s = base::file::MkdirAll(execDir_, 0755); !s) return fail("not able to create result directory", s.error());
  // Through a temporary file: a full disk must not leave a truncated report behind.
  if (auto s = base::file::WriteFileAtomic(reportFile_, data, 0644); !s) {
    return fail("not able to write test result to file", s.error());
  }
  log_->Info("All tests finished.", {{"executionId", in_.ExecutionId}});
  return base::Ok();
}

// Removes <execDir>/<SuiteId>, the folder under which the runs' artifacts sit. The name check
// keeps the removal inside execDir.
base::Status reporter::DeleteIntermediateReports() {
  if (!IsPlainName(in_.Suite.Id)) {
    return base::Err(base::Sprintf("suite id %q does not name an intermediate report folder", in_.Suite.Id));
  }
  return base::file::RemoveAll(base::path::Join(execDir_, in_.Suite.Id));
}

base::Status reporter::CreateCohortReport(const config::Config& config) {
  CohortReportData data;
  {
    base::MutexLock lock(mu_);
    data.JUnitResult = root_;
    data.Product = product_;
    data.StartTime = root_.InitTime;
  }
  std::string status = "pass";
  if (data.Product.ProductFeatures) {
    for (const auto& f : data.Product.ProductFeatures->Feature) {
      // Only an exact "supported" passes a required feature. A required feature holding a value
      // such as "v1" marks the run "fail".
      if (f.Type == "required" && f.Value != kFeatureSupported) status = "fail";
    }
  }
  metrics::Ping(*metrics_, "full_suite_run_status", {{"suiteExecutionStatus", status}});

  data.EndTime = opts_.now();
  data.Pool = in_.DevicePool;
  data.Suite = in_.Suite;
  data.ExecutionId = in_.ExecutionId;
  data.BuildVersion = config.BuildVersion;
  data.UserData = in_.Userdata;
  data.OSName = opts_.osName;
  data.KeyName = opts_.signingKey.name;
  const Fields fields{{"executionId", in_.ExecutionId}, {"suiteId", in_.Suite.Id}};
  auto report = NewCohortReport(data, *log_);
  if (!report) {
    Fields f = fields;
    f.emplace_back("err", report.error());
    log_->Error("unable to generate Cohort Report", f);
    return base::Err(report.error());
  }
  const std::string file = base::path::Join(execDir_, kCohortReportFileName);
  if (auto s = WriteCohortReport(std::move(*report), file, opts_.signingKey, *log_); !s) {
    Fields f = fields;
    f.emplace_back("err", s.error());
    log_->Error("unable to write Cohort report", f);
    NoteUnwritten(file, s.error());
    return s;
  }
  return base::Ok();
}

std::string reporter::ReportSummary() {
  std::string warning;
  const std::string& id = in_.Suite.Id;
  // This is worked out before taking mu_, so the metrics client's API check runs without the lock
  // held.
  if ((id == config::kTinykernSuite || id == config::kFernleafSuite) && !metrics_->IsAPIAccessible()) {
    auto link = opts_.policyTemplateLinks.find(id);
    warning = PolicyTemplateWarning(id, link != opts_.policyTemplateLinks.end() ? link->second : "");
  }
  base::MutexLock lock(mu_);
  SummaryInput s;
  s.root = &root_;
  const auto& devices = in_.DevicePool.Devices;
  // Skipped tests are listed unless the pool's first device connects through docker. An empty pool
  // also lists them.
  s.listSkipped = devices.empty() || devices.front().Connectivity.Protocol != "docker";
  // The cohort report path is shown only for a qualification run.
  if (in_.QualificationRun) s.cohortReportPath = base::path::Join(execDir_, kCohortReportFileName);
  s.logsPath = base::path::Join(execDir_, "logs");
  s.junitReportPath = reportFile_;
  s.policyWarning = std::move(warning);
  s.latestVetraVersion = product_.LatestVETRAVersion;
  s.productVersion = product_.Version;
  s.downloadUrl = product_.DownloadUrl;
  s.unwrittenReports = unwritten_;
  return BuildSummary(s);
}

std::vector<std::string> reporter::UnwrittenReports() {
  base::MutexLock lock(mu_);
  return unwritten_;
}

// These hold the process-wide suite-level reporter, which is replaced or read only under
// suiteReporterMu.
base::Mutex suiteReporterMu;
std::shared_ptr<Reporter> suiteReporter GUARDED_BY(suiteReporterMu);

}  // namespace

std::map<std::string, std::string> ReporterOptions::DefaultPolicyTemplateLinks() {
  std::map<std::string, std::string> links;
  for (const auto& p : config::kProducts)
    if (!p.policyTemplate.empty()) links.emplace(p.suiteId, p.policyTemplate);
  return links;
}

std::shared_ptr<Reporter> NewReporter(ReportInput input, std::shared_ptr<metrics::MetricClient> metrics) {
  // Uses default options, so every default in the constructor applies.
  return NewReporter(std::move(input), std::move(metrics), ReporterOptions{});
}

std::shared_ptr<Reporter> NewReporter(ReportInput input, std::shared_ptr<metrics::MetricClient> metrics,
                                      ReporterOptions options) {
  return std::make_shared<reporter>(std::move(input), std::move(metrics), std::move(options));
}

void SetSuiteLevelReporter(std::shared_ptr<Reporter> reporter) {
  base::MutexLock lock(suiteReporterMu);
  suiteReporter = std::move(reporter);
}

std::shared_ptr<Reporter> SuiteLevelReporter() {
  base::MutexLock lock(suiteReporterMu);
  return suiteReporter;
}

}  // namespace report
