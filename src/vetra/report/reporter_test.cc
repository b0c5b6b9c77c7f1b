/*
 * Tests the suite-level Reporter through its public interface against a temporary results folder.
 * Each test builds a reporter with a fixed clock and an in-memory logger, then makes runs under
 * the execution folder. Runs enter the report in one of two ways: a result is sent through a
 * test-level reporter, or a run report is set and AddTestResult is called. The tests then check
 * the written XML, summary text, group records, run results, metrics and log lines. Where both
 * paths are used, results are sent before AddTestResult. CreateJunitSuiteResultXml must run before
 * the report file is read.
 */
#include "vetra/report/reporter.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/thread.h"
#include "vetra/config/config.h"
#include "vetra/report/html_report.h"
#include "vetra/report/report_test_util.h"
#include "vetra/report/suite_reports.h"
#include "vetra/report/test_level_reporter.h"
#include "vetra/testrun/testrun.h"

namespace report {
namespace {

using namespace std::chrono_literals;
using testing::MakeRun;
using testing::T0;
using testrun::ExecutionReport;
using testrun::ExecutionResult;

// A recording metrics client that reports the API as not accessible. It is used only by
// SummaryNoticesAndListings, which expects the policy-template warning with this client and suite
// id TKQ.
class ApiDeniedMetrics : public metrics::RecordingMetrics {
 public:
  bool IsAPIAccessible() override { return false; }
};

// Each test gets a fresh temporary folder. results_ is the ReportPath, and execDir_ is
// results_/exec-1, which matches the ExecutionId set in Input(), so every report file lands in
// execDir_.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    results_ = base::path::Join(tmp_.path(), "results");
    execDir_ = base::path::Join(results_, "exec-1");
    // The logger writes at debug level into a memory sink, so tests can search the log output with
    // sink_->Text().
    sink_ = std::make_shared<base::log::MemorySink>();
    logger_ = std::make_shared<base::log::Logger>("test_manager.log", sink_, base::log::Level::kDebug);
    metrics_ = std::make_shared<metrics::RecordingMetrics>();
  }

  // A minimal input. Suite id DEMO makes the report file DEMO_Report.xml, and the pool holds one
  // ssh device. EndTime keeps its default value.
  ReportInput Input() {
    ReportInput in;
    in.ExecutionId = "exec-1";
    in.Suite.Id = "DEMO";
    in.Suite.Version = "1.0.0";
    in.Suite.Title = "Demo Suite";
    in.ReportPath = results_;
    in.StartTime = T0();
    in.DevicePool.Id = "pool";
    device::Device d;
    d.Id = "dut1";
    d.Connectivity.Protocol = "ssh";
    in.DevicePool.Devices.push_back(d);
    return in;
  }

  // The clock lambda captures this, so every later change to now_ changes the time the reporter
  // reads. A null client falls back to the fixture's recording metrics.
  std::shared_ptr<Reporter> Make(ReportInput in, std::shared_ptr<metrics::MetricClient> m = nullptr) {
    ReporterOptions o;
    o.now = [this] { return now_; };
    o.logger = logger_;
    return NewReporter(std::move(in), m ? m : metrics_, o);
  }

  std::shared_ptr<testrun::Testrun> Run(const testing::RunSpec& s) { return MakeRun(execDir_, s); }

  // Files go into the run's artifacts folder, where AddTestResult looks for JUnit files and
  // product_version.json.
  void Write(const testrun::Testrun& run, const std::string& name, const std::string& text) {
    ASSERT_TRUE(base::file::WriteFile(base::path::Join(run.TestArtifactsPath, name), text));
  }

  // Sends a completed result the way the result endpoint does.
  base::Status Send(Reporter& r, testrun::Testrun& run, TestResult result) {
    CompleteTestResult(run, result, now_);
    // The no-op deleter lets the test-level reporter borrow the fixture's reporter. Without it,
    // the shared_ptr would delete a reporter it does not own.
    return NewTestLevelReporter(logger_, std::shared_ptr<Reporter>(&r, [](Reporter*) {}))->SendResult(run, result);
  }

  // If the report is missing, this records a test failure with the error text and returns an empty
  // string. Later Contains checks then fail instead of crashing.
  std::string ReportXml() {
    auto text = base::file::ReadFile(base::path::Join(execDir_, "DEMO_Report.xml"));
    EXPECT_TRUE(text) << (text ? "" : text.error().message());
    return text.value_or("");
  }

  testing::TempDir tmp_;
  std::string results_, execDir_;
  std::shared_ptr<base::log::MemorySink> sink_;
  std::shared_ptr<base::log::Logger> logger_;
  std::shared_ptr<metrics::RecordingMetrics> metrics_;
  // now_ starts at T0(), the same value as Input()'s StartTime, so elapsed times are now_ minus
  // T0.
  std::chrono::system_clock::time_point now_ = T0();
};

// Five runs in three groups mix sent results with runner-set reports. The test fixes the whole XML
// report and the summary against golden files.
TEST_F(ReporterTest, SuiteReportAndSummaryMatchGoldens) {
  auto reporter = Make(Input());
  auto pass = Run({"G1", "reported_pass", false, 1s});
  auto exitZero = Run({"G1", "exit_zero", false, 2s});
  auto softTimeout = Run({"G1", "soft_timeout", false, 3s});
  auto failure = Run({"G2", "reported_failure", false, 4s});
  auto skipped = Run({"OPT", "skipped_case", true, 5s});

  // A file beside a sent result does not count a second time.
  Write(*pass, "junit.xml",
        R"(<testsuites><testsuite name="G1" failures="1"><testcase name="reported_pass"><failure/></testcase>)"
        R"(</testsuite></testsuites>)");
  // This file supplies the product version "2.5.1" checked further down.
  Write(*pass, "product_version.json", R"({"version": "2.5.1"})");

  now_ = T0() + 10s;
  TestResult ok;
  ok.Passed = true;
  ok.Duration = 3;
  ASSERT_TRUE(Send(*reporter, *pass, ok));

  now_ = T0() + 20s;
  TestResult failed;
  // The message holds characters that XML must escape (angle brackets, ampersand, quotes) and a
  // control byte, so the golden file fixes how they are written.
  failed.Failure = JUnitFailureMessage{"Failure", "step 3 [Error: device offline] while flashing\n"
                                                  "log: <tag> & \"q\" \x01 end"};
  failed.Duration = 0;  // the elapsed time since the run started, rounded up
  ASSERT_TRUE(Send(*reporter, *failure, failed));

  // These runs send no result, so AddTestResult builds their entries from these run reports.
  exitZero->SetReport(ExecutionReport{ExecutionResult::kPassed});
  softTimeout->SetReport(ExecutionReport{ExecutionResult::kTimedOut});
  skipped->SetReport(ExecutionReport{ExecutionResult::kSkipped});
  now_ = T0() + 65s;
  // The two runs that already sent a result are added again here. Their earlier entries stand, and
  // the junit.xml beside the passing run is not read.
  for (auto* run : {&pass, &exitZero, &softTimeout, &failure, &skipped}) {
    ASSERT_TRUE(reporter->AddTestResult(**run)) << (*run)->TestCase->Id;
  }
  ASSERT_TRUE(reporter->CreateJunitSuiteResultXml());
  testing::ExpectGolden("suite_report.xml", ReportXml());
  // The summary contains the temporary results path. Replacing it with <RESULTS> keeps the golden
  // file independent of the machine.
  testing::ExpectGolden("suite_summary.txt", base::ReplaceAll(reporter->ReportSummary(), results_, "<RESULTS>"));

  EXPECT_EQ(pass->Report()->Result, ExecutionResult::kPassed);
  EXPECT_EQ(failure->Report()->Result, ExecutionResult::kFailed);
  // A program that exits 0 without a result keeps its run result; the report lists an error.
  EXPECT_EQ(exitZero->Report()->Result, ExecutionResult::kPassed);
  EXPECT_EQ(reporter->Product().Version, "2.5.1");
  EXPECT_EQ(reporter->Product().Name, "Demo Suite");
  auto g1 = reporter->GetJUnitGroupResult("G1");
  ASSERT_TRUE(g1);
  // reported_pass comes first in G1 because its result was sent before any AddTestResult call.
  EXPECT_EQ(g1->TestCases[0].TestId, "reported_pass");
  EXPECT_EQ(reporter->GetJUnitGroupResult("nope").error().message(),
            "junit group result does not exist for groupId nope");
}

// Each case gets its own reporter and run, a JUnit file, and a run report of kPassed beforehand.
// It then checks the run's final result, the entries and the totals.
TEST_F(ReporterTest, JUnitFilesOfTestCases) {
  struct Case {
    const char* name;
    const char* xml;
    ExecutionResult wantRun;
    std::vector<std::pair<std::string, CaseKind>> wantEntries;
    const char* wantError;  // null: AddTestResult succeeds
  } cases[] = {
      {"failed_then_passed",
       R"(<testsuites><testsuite name="G" tests="2" failures="1">
            <testcase name="flaky"><failure type="x">first try</failure></testcase>
            <testcase name="flaky" time="1.2"/></testsuite></testsuites>)",
       ExecutionResult::kFailed, {{"flaky", CaseKind::kPassed}}, nullptr},
      {"fractional_times",
       R"(<testsuites time="3.75"><testsuite name="G" time="3.75">
            <testcase name="a" time="0.25"/><testcase name="b" time="3.5"/></testsuite></testsuites>)",
       ExecutionResult::kPassed, {{"a", CaseKind::kPassed}, {"b", CaseKind::kPassed}}, nullptr},
      {"bare_testsuite_root", R"(<testsuite name="G"><testcase name="a"/></testsuite>)",
       ExecutionResult::kExecutionError, {{"bare_testsuite_root", CaseKind::kError}},
       "not able to unmarshal test result file"},
      {"no_group", R"(<testsuites></testsuites>)", ExecutionResult::kExecutionError,
       {{"no_group", CaseKind::kError}},
       "junit test report not generated properly, junit test group does not exist"},
      {"empty_file", "", ExecutionResult::kExecutionError, {{"empty_file", CaseKind::kError}},
       "not able to unmarshal test result file"},
      {"uncounted_failure",  // counters absent: the failed entry still fails the run
       R"(<testsuites><testsuite name="G"><testcase name="a"><failure>no</failure></testcase></testsuite></testsuites>)",
       ExecutionResult::kFailed, {{"a", CaseKind::kFailed}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reporter = Make(Input());
    auto run = Run({"G", c.name});
    Write(*run, "a_result.xml", c.xml);
    // Every case expects exactly one group, so this second file, with its group "ignored", adds
    // nothing to the report.
    Write(*run, "b_other.xml", "<testsuites><testsuite name=\"ignored\"><testcase name=\"z\"/></testsuite></testsuites>");
    // The starting result is kPassed, so kFailed or kExecutionError in the expectations can only
    // come from reading the file.
    run->SetReport(ExecutionReport{ExecutionResult::kPassed});
    auto s = reporter->AddTestResult(*run);
    if (c.wantError != nullptr) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.wantError);
    } else {
      ASSERT_TRUE(s) << s.error().message();
    }
    // A file that cannot be read, or that has no group, still leaves one error entry named after
    // the run.
    EXPECT_EQ(run->Report()->Result, c.wantRun);
    auto root = reporter->FinalJunitSuiteResult();
    ASSERT_EQ(root.Groups.size(), 1u);
    const auto& g = root.Groups[0];
    ASSERT_EQ(g.TestCases.size(), c.wantEntries.size());
    for (size_t i = 0; i < g.TestCases.size(); ++i) {
      EXPECT_EQ(g.TestCases[i].Name, c.wantEntries[i].first);
      EXPECT_EQ(KindOf(g.TestCases[i]), c.wantEntries[i].second);
    }
    // The totals count entries, not testcase elements: failed_then_passed lists two elements but
    // counts one test.
    EXPECT_EQ(root.Tests, static_cast<int64_t>(c.wantEntries.size()));
    EXPECT_EQ(g.Tests, root.Tests);
  }
}

// 2.01 seconds is rounded up to 3 in the written report, not down to 2.
TEST_F(ReporterTest, FractionalTimeIsRoundedUpInTheWrittenReport) {
  auto reporter = Make(Input());
  auto run = Run({"G", "t"});
  Write(*run, "r.xml", R"(<testsuites><testsuite name="G"><testcase name="t" time="2.01"/></testsuite></testsuites>)");
  ASSERT_TRUE(reporter->AddTestResult(*run));
  ASSERT_TRUE(reporter->CreateJunitSuiteResultXml());
  // classname is empty because the file's testcase element has no classname.
  EXPECT_TRUE(base::Contains(ReportXml(), "<testcase classname=\"\" name=\"t\" time=\"3\"></testcase>"));
}

// A skipped result followed by a pass of the same name replaces the skip. The totals lose the skip
// and count the test once.
TEST_F(ReporterTest, APassAfterASkipReplacesItAndCountsOnce) {
  auto reporter = Make(Input());
  auto run = Run({"G", "t"});
  TestResult skip;
  skip.Skipped = JUnitSkippedMessage{"not yet"};
  ASSERT_TRUE(Send(*reporter, *run, skip));
  EXPECT_EQ(run->Report()->Result, ExecutionResult::kSkipped);

  TestResult pass;
  pass.Passed = true;
  // The group is read back through a test-level reporter to check that the pass will count as new
  // before it is sent.
  auto group = NewTestLevelReporter(logger_, reporter)->GetJUnitGroupResult("G");
  ASSERT_TRUE(group);
  // CompleteTestResult fills the result the same way Send does, so CheckRepeatedResult sees the
  // same result that Send will deliver.
  CompleteTestResult(*run, pass, now_);
  ASSERT_EQ(CheckRepeatedResult(&*group, pass), testrun::RepeatedResult::kNew);
  ASSERT_TRUE(Send(*reporter, *run, pass));
  EXPECT_EQ(run->Report()->Result, ExecutionResult::kPassed);

  // A further pass of the same name is a duplicate: dropped, and counted nowhere.
  ASSERT_TRUE(Send(*reporter, *run, pass));
  auto root = reporter->FinalJunitSuiteResult();
  const auto& g = root.Groups[0];
  ASSERT_EQ(g.TestCases.size(), 1u);
  EXPECT_EQ(KindOf(g.TestCases[0]), CaseKind::kPassed);
  EXPECT_EQ(g.Tests, 1);
  EXPECT_EQ(g.Skipped, 0);
  EXPECT_EQ(root.Tests, 1);
  EXPECT_EQ(root.Skipped, 0);
  // The dropped duplicate shows up only in the log.
  EXPECT_TRUE(base::Contains(sink_->Text(), "the test case result for t already exists"));
}

// A run with a failed-to-start error gets an error entry from that error, without reading any
// file.
TEST_F(ReporterTest, RunThatFailedToStartIsReportedFromItsError) {
  auto reporter = Make(Input());
  auto run = Run({"G", "t", false, 1s});
  run->SetFailedToRunError(base::Error("failed to setup before running test: busy"));
  // With the clock 2.5 s past T0, the entry's Time is 2, as checked below.
  now_ = T0() + 2500ms;
  ASSERT_TRUE(reporter->AddTestResult(*run));
  auto g = reporter->GetJUnitGroupResult("G");
  ASSERT_TRUE(g);
  const auto& c = g->TestCases.at(0);
  // The class name joins the suite id and the group id with a space.
  EXPECT_EQ(c.ClassName, "DEMO G");
  EXPECT_EQ(c.Name, "t");
  EXPECT_EQ(c.Error, "failed to setup before running test: busy");
  EXPECT_EQ(c.Time, 2);
  EXPECT_EQ(run->Report()->Result, ExecutionResult::kExecutionError);
  // The run is flagged as having a JUnit result, even though no result was sent.
  EXPECT_TRUE(run->AddedJunitResult());
}

// If the artifacts folder cannot be listed, AddTestResult fails, adds no group and logs the
// failure.
TEST_F(ReporterTest, UnlistableArtifactsFolderAddsNothing) {
  auto reporter = Make(Input());
  auto run = Run({"G", "t"});
  run->TestArtifactsPath = base::path::Join(tmp_.path(), "missing");
  EXPECT_FALSE(reporter->AddTestResult(*run));
  EXPECT_TRUE(reporter->FinalJunitSuiteResult().Groups.empty());
  EXPECT_TRUE(base::Contains(sink_->Text(), "failed to add test result to junit report"));
}

// A "Timeout" failure on a run with a 30 s timeout records a status metric, then a
// testcase_<name>_timeout metric. A passing run records only its status metric, which makes three
// in this order.
TEST_F(ReporterTest, StatusAndTimeoutMetrics) {
  auto reporter = Make(Input());
  auto run = Run({"G", "t"});
  run->SetTimeoutSeconds(30);
  TestResult timeout;
  timeout.Failure = JUnitFailureMessage{"Timeout", "took too long"};
  ASSERT_TRUE(Send(*reporter, *run, timeout));
  auto other = Run({"G", "u"});
  TestResult ok;
  ok.Passed = true;
  ASSERT_TRUE(Send(*reporter, *other, ok));

  auto collected = metrics_->Collected();
  ASSERT_EQ(collected.size(), 3u);
  using metrics::Dimension;
  using metrics::DimensionKind;
  EXPECT_EQ(collected[0]->Name(), "testcase_status");
  EXPECT_EQ(collected[0]->Type(), "COUNT");
  const auto& d = collected[0]->GetDimensions();
  EXPECT_EQ(std::get<bool>(d.at(Dimension{"isSuccess", DimensionKind::kBool})), false);
  EXPECT_EQ(std::get<std::string>(d.at(Dimension{"error", DimensionKind::kText})), "took too long");
  EXPECT_EQ(std::get<std::string>(d.at(Dimension{"testCaseName", DimensionKind::kText})), "t");
  EXPECT_EQ(collected[1]->Name(), "testcase_t_timeout");
  const auto& t = collected[1]->GetDimensions();
  EXPECT_EQ(std::get<double>(t.at(Dimension{"timeout", DimensionKind::kDouble})), 30.0);
  EXPECT_EQ(std::get<bool>(t.at(Dimension{"isTimeout", DimensionKind::kBool})), true);
  EXPECT_EQ(collected[2]->Name(), "testcase_status");
  EXPECT_EQ(std::get<bool>(collected[2]->GetDimensions().at(Dimension{"isSuccess", DimensionKind::kBool})), true);
}

// Eight threads each handle twenty runs spread over three groups. Even-numbered runs send a pass;
// odd-numbered ones get a timed-out report. All 160 runs must be counted, and the 80 time-outs
// must count as errors.
TEST_F(ReporterTest, ConcurrentResultsAreAllCounted) {
  auto reporter = Make(Input());
  auto tlr = NewTestLevelReporter(logger_, reporter);
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::vector<std::shared_ptr<testrun::Testrun>>> runs(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The format string "t%d_%d" keeps every test name unique, so no result is dropped as a
    // duplicate.
    for (int i = 0; i < kEach; ++i) runs[t].push_back(Run({"G" + std::to_string(t % 3), base::Sprintf("t%d_%d", t, i)}));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(platform::StartThread("reporter", [&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto& run = *runs[t][i];
        if (i % 2 == 0) {
          TestResult r;
          r.Passed = true;
          r.TestCaseName = run.TestCase->Id;
          EXPECT_TRUE(tlr->SendResult(run, r));
        } else {
          run.SetReport(ExecutionReport{ExecutionResult::kTimedOut});
        }
        // Each run is added right after its result is sent or its report is set, from several
        // threads at once.
        EXPECT_TRUE(reporter->AddTestResult(run));
      }
    }));
  }
  for (auto& th : threads) th.join();
  auto root = reporter->FinalJunitSuiteResult();
  EXPECT_EQ(root.Tests, kThreads * kEach);
  EXPECT_EQ(root.Errors, kThreads * kEach / 2);
  int64_t listed = 0;
  for (const auto& g : root.Groups) listed += static_cast<int64_t>(g.TestCases.size());
  EXPECT_EQ(listed, kThreads * kEach);
}

// The trace behind the metric names below: "multi" is new (status metric), then "a" and "b" each
// add a value metric, and "" adds nothing. "later" is new (status), its "" adds nothing, and "v2"
// adds a value metric. "kept" is not tested, so it records none.
TEST_F(ReporterTest, ProductFeatures) {
  auto reporter = Make(Input());
  // A name of only spaces is ignored, so no features exist yet.
  reporter->AddProductFeature("  ", "x", true, true, true);
  EXPECT_FALSE(reporter->ProductFeatures());
  reporter->AddProductFeature("multi", "a", true, false, true);
  reporter->AddProductFeature("multi", "b", true, false, true);
  // An empty value after "a" and "b" leaves the joined value "a,b" unchanged.
  reporter->AddProductFeature("multi", "", true, false, true);
  reporter->AddProductFeature("later", "", false, true, true);
  reporter->AddProductFeature("later", "v2", true, true, true);
  // "kept" ends with the value "supported" even though its second call says unsupported.
  reporter->AddProductFeature("kept", "", true, true, false);
  reporter->AddProductFeature("kept", "", false, true, false);
  auto features = reporter->ProductFeatures();
  ASSERT_TRUE(features);
  ASSERT_EQ(features->Feature.size(), 3u);
  EXPECT_EQ(features->Feature[0].Value, "a,b");
  EXPECT_EQ(features->Feature[0].Type, "optional");
  EXPECT_EQ(features->Feature[1].Value, "v2");
  EXPECT_EQ(features->Feature[1].Type, "required");
  EXPECT_EQ(features->Feature[2].Value, "supported");
  // Metrics only for tested features: status on each new one, the value when it is custom or changes.
  EXPECT_EQ(metrics_->Names(), (std::vector<std::string>{"product_feature_status", "product_feature_with_value_status",
                                                         "product_feature_with_value_status",
                                                         "product_feature_status",
                                                         "product_feature_with_value_status"}));
}

// Covers a qualification run of suite TKQ with a skipped test, the denied metrics client and a
// product_version.json that names a newer release. The summary must count the skip without listing
// it, give the qualification report path, show the policy-template warning with the suite's page,
// and end with the update notice.
TEST_F(ReporterTest, SummaryNoticesAndListings) {
  auto in = Input();
  in.Suite.Id = "TKQ";
  // Changing the pool's protocol is what the skipped-tests check below ties to the missing
  // listing.
  in.DevicePool.Devices[0].Connectivity.Protocol = "docker";
  in.QualificationRun = true;
  auto denied = std::make_shared<ApiDeniedMetrics>();
  auto reporter = Make(in, denied);
  auto run = Run({"G", "t"});
  Write(*run, "product_version.json",
        R"({"version": "3.0", "latest_vetra_version": "4.2.0", "download_url": "https://dl.example/vetra"})");
  run->SetReport(ExecutionReport{ExecutionResult::kSkipped});
  ASSERT_TRUE(reporter->AddTestResult(*run));
  std::string s = reporter->ReportSummary();
  EXPECT_TRUE(base::Contains(s, "Tests Skipped: \t\t1\n")) << s;
  EXPECT_FALSE(base::Contains(s, "Skipped Tests:")) << "docker pools do not list skipped tests";
  EXPECT_TRUE(base::Contains(s, "Path to Nimbus Vetra Report: " + execDir_ + "/nimbusiotvetra_report.xml\n"));
  EXPECT_TRUE(base::Contains(s, "------------ WARNING! ------------\nYour Warden policy template is not the latest. "
                                "We suggest you to update the Warden policy template: "
                                "https://docs.nimbus.example/vetra/tinykern-policy-template. Please note"));
  EXPECT_TRUE(base::HasSuffix(s, "==================================\n\nVersion 4.2.0 of Vetra is available for "
                                 "product version 3.0.\nVisit https://dl.example/vetra to download the latest "
                                 "version\n"));
}

TEST_F(ReporterTest, ReportSequenceWritesTheQualificationReportOnlyForAFullRun) {
  // Only a run that is not restricted, with the second flag true, counts as a qualification run.
  EXPECT_TRUE(IsQualificationRun(false, true));
  EXPECT_FALSE(IsQualificationRun(true, true));
  EXPECT_FALSE(IsQualificationRun(false, false));

  config::Config cfg;
  cfg.BuildVersion = {"4", "1", "0"};
  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted);
    auto in = Input();
    const bool qualification = IsQualificationRun(restricted, true);
    in.QualificationRun = qualification;
    auto reporter = Make(in);
    auto run = Run({"G", "t"});
    TestResult ok;
    ok.Passed = true;
    ASSERT_TRUE(Send(*reporter, *run, ok));
    ASSERT_TRUE(reporter->AddTestResult(*run));

    // WriteSuiteReports returns one status per step. The qualification report is written only when
    // qualification is true.
    auto out = WriteSuiteReports(*reporter, cfg, qualification);
    ASSERT_TRUE(out.junitXml);
    ASSERT_TRUE(out.deleteIntermediate);
    ASSERT_TRUE(out.cohortReport);
    ASSERT_TRUE(out.summary);
    EXPECT_TRUE(base::file::Exists(base::path::Join(execDir_, "DEMO_Report.xml")));
    // The intermediate folder named after the suite id is removed once the suite report exists.
    EXPECT_FALSE(base::file::Exists(base::path::Join(execDir_, "DEMO"))) << "intermediate folder removed";
    const std::string cohort = base::path::Join(execDir_, "nimbusiotvetra_report.xml");
    EXPECT_EQ(base::file::Exists(cohort), qualification);
    EXPECT_EQ(base::Contains(*out.summary, "Path to Nimbus Vetra Report"), qualification);
    // Clearing execDir_ lets the second pass start with no files left from the first.
    ASSERT_TRUE(base::file::RemoveAll(execDir_));
  }
}

// A results path that is a regular file makes every write fail.
TEST_F(ReporterTest, ReportFailuresAndUnsafeSuiteIds) {
  // A results folder that is a file cannot take the report.
  ASSERT_TRUE(base::file::WriteFile(results_, "x"));
  auto reporter = Make(Input());
  auto s = reporter->CreateJunitSuiteResultXml();
  EXPECT_FALSE(s);
  EXPECT_TRUE(base::Contains(sink_->Text(), "not able to create result directory"));
  config::Config cfg;
  // With qualification on, both the JUnit report and the summary step fail.
  auto out = WriteSuiteReports(*reporter, cfg, true);
  EXPECT_FALSE(out.junitXml);
  EXPECT_FALSE(out.summary);
  // Both attempts are remembered, and the summary names the report that is missing.
  auto unwritten = reporter->UnwrittenReports();
  // Each failed write is remembered. The first entry is a path under execDir_, and the summary
  // names it.
  ASSERT_EQ(unwritten.size(), 2u);
  EXPECT_TRUE(unwritten[0].starts_with(execDir_ + "/")) << unwritten[0];
  EXPECT_TRUE(base::Contains(reporter->ReportSummary(), "Report not written: " + unwritten[0]));
  ASSERT_TRUE(base::file::RemoveAll(results_));

  // A report that is written leaves nothing else behind.
  auto fine = Make(Input());
  ASSERT_TRUE(fine->CreateJunitSuiteResultXml());
  EXPECT_TRUE(fine->UnwrittenReports().empty());
  auto files = base::file::ListDir(execDir_);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  EXPECT_TRUE(files->front().name.ends_with("_Report.xml")) << files->front().name;
  EXPECT_FALSE(base::Contains(fine->ReportSummary(), "Report not written"));
  ASSERT_TRUE(base::file::RemoveAll(results_));

  // Suite ids that are empty, ".", ".." or that contain a slash are refused by both delete and
  // create.
  for (const char* id : {"", ".", "..", "a/b"}) {
    auto in = Input();
    in.Suite.Id = id;
    auto r = Make(in);
    // The execution folder exists before each call, so the check that it survives shows the delete
    // step did not remove it.
    ASSERT_TRUE(base::file::MkdirAll(execDir_));
    EXPECT_FALSE(r->DeleteIntermediateReports()) << id;
    EXPECT_FALSE(r->CreateJunitSuiteResultXml()) << id;
    EXPECT_TRUE(base::file::IsDir(execDir_)) << id;
  }
}

// An execution error or time-out that the runner recorded keeps its texts and carries the run's
// cause: on a Cause line under the summary's reason, in JUnit's system-err, beside the result
// in report.html. A result the test case sent has its own words and gets none.
TEST_F(ReporterTest, CauseOfARunnerRecordedErrorReachesEveryReport) {
  auto reporter = Make(Input());
  auto error = Run({"G1", "no_region"});
  error->SetReport(ExecutionReport{ExecutionResult::kExecutionError});
  // The XML report writes the newline and tab as character references. The summary moves the
  // second line under the first and turns the tab into a space.
  error->SetCause("Failed to start test with error: a region is required\nsecond\tline");
  auto timeout = Run({"G1", "slow"});
  timeout->SetReport(ExecutionReport{ExecutionResult::kTimedOut});
  timeout->SetCause("Waiting for Nucleus");
  auto sent = Run({"G2", "sent"});
  // This cause belongs to a run that sent its own result, so the checks below require it to appear
  // nowhere.
  sent->SetCause("not shown");
  TestResult failed;
  failed.Failure = JUnitFailureMessage{"Failure", "own words"};
  ASSERT_TRUE(Send(*reporter, *sent, failed));
  for (auto* run : {&error, &timeout, &sent}) ASSERT_TRUE(reporter->AddTestResult(**run));

  ASSERT_TRUE(reporter->CreateJunitSuiteResultXml());
  const std::string xml = ReportXml();
  EXPECT_NE(xml.find("<error>execution error</error>\n\t\t\t<system-err>Failed to start test with error: a region is "
                     "required&#xA;second&#x9;line</system-err>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<error>timeout error</error>\n\t\t\t<system-err>Waiting for Nucleus</system-err>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("not shown"), std::string::npos);

  const std::string summary = reporter->ReportSummary();
  EXPECT_NE(summary.find("        Test Name: no_region\n"
                         "            Reason: execution error\n"
                         "            Cause: Failed to start test with error: a region is required\n"
                         "                   second line\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("            Reason: timeout error\n            Cause: Waiting for Nucleus\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("            Reason: own words\n"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("not shown"), std::string::npos) << summary;

  const auto root = reporter->FinalJunitSuiteResult();
  // Only the root is set, and the page must still show the cause beside the timeout message.
  HtmlReportInput html;
  html.root = &root;
  const std::string page = RenderHtmlReport(html);
  EXPECT_NE(page.find("<pre class=\"msg\">timeout error</pre><pre class=\"msg cause\">Cause: Waiting for "
                      "Nucleus</pre>"),
            std::string::npos);
}

}  // namespace
}  // namespace report
