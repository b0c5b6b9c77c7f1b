/*
 * Tests the HTML report and the reporter that supplies its timeline. The first test renders one
 * group holding a pass, a failure, an error and a skip, once with an unknown log folder and once
 * with a known one. It checks bar, lane and row counts, the escaping of markup and hrefs, the
 * fallback to the main log, and that nothing is fetched from outside. A golden test compares a
 * whole two-group page once local times are swapped for placeholders. The last test checks that a
 * reporter turns only started runs into spans and carries the retried execution into the JUnit
 * XML.
 */
#include "vetra/report/html_report.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/time.h"
#include "vetra/report/report_test_util.h"
#include "vetra/report/reporter.h"

namespace report {
namespace {

using namespace std::chrono_literals;
using testing::MakeRun;
using testing::T0;
using testrun::ExecutionResult;

// Each search resumes one character past the last hit, so overlapping hits count: Count("aaa",
// "aa") is 2.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The time is nonzero on purpose, since WriteCase writes an empty time string for zero.
JUnitTestCaseResult Case(const std::string& name, const std::string& testId) {
  JUnitTestCaseResult c;
  c.Name = name;
  c.TestId = testId;
  c.Time = 3;
  return c;
}

TEST(HtmlReport, ShowsEveryTestAndOneBarPerRunInOneLanePerDevice) {
  JUnitTestSuiteResult root;
  root.Name = "DEMO results";
  JUnitTestGroupResult g;
  g.Name = "host <checks>";
  auto pass = Case("uname", "uname");
  auto fail = Case("compare", "compare");
  // Angle brackets, quotes, an ampersand and a newline in one message; the escaped form is checked
  // below.
  fail.FailureMessage = JUnitFailureMessage{"Assert", "expected <2>\nmeasured \"3\" & more"};
  auto err = Case("flash", "flash");
  err.Error = "timeout error";
  auto skip = Case("optional", "optional");
  skip.Skipped = JUnitSkippedMessage{"not here"};
  g.TestCases = {pass, fail, err, skip};
  // These totals are set by hand to match the four cases above.
  g.Tests = 4;
  g.Failures = 1;
  g.Errors = 1;
  g.Skipped = 1;
  root.Groups.push_back(g);

  HtmlReportInput in;
  in.executionId = "exec-2";
  in.suiteId = "DEMO";
  in.suiteVersion = "1.0.0";
  in.suiteTitle = "Demo <suite>";
  in.poolId = "pool";
  in.retryOf = "exec-1";
  in.junitReportName = "DEMO_Report.xml";
  in.start = T0();
  in.end = T0() + 90s;
  // Only a pointer is stored, so `root` must outlive each render call.
  in.root = &root;
  // Two devices and runs without one; two of those overlap and take two rows of their lane.
  in.runs = {{g.Name, "uname", "dut1", T0(), T0() + 10s, ExecutionResult::kPassed},
             {g.Name, "compare", "dut1", T0() + 10s, T0() + 30s, ExecutionResult::kFailed},
             {g.Name, "flash", "dut2", T0() + 5s, T0() + 65s, ExecutionResult::kTimedOut},
             {g.Name, "optional", "", T0() + 1s, T0() + 2s, ExecutionResult::kSkipped},
             {g.Name, "extra", "", T0() + 1500ms, T0() + 3s, ExecutionResult::kExecutionError},
             {g.Name, "late", "dut10", T0() + 70s, T0() + 80s, ExecutionResult::kPassed}};
  const std::string html = RenderHtmlReport(in);

  // Six runs give six bars, including the two runs that have no device.
  EXPECT_EQ(Count(html, "<rect class=\"bar "), 6u);
  // The lanes are dut1, dut2, dut10 and one shared "no device" lane.
  EXPECT_EQ(Count(html, "<g class=\"lane\">"), 4u);
  // Plain string order would put "dut10" before "dut2", because '1' sorts before '2'.
  EXPECT_LT(html.find(">dut2<"), html.find(">dut10<"));  // counted, not spelled
  EXPECT_EQ(Count(html, "class=\"bar timeout\""), 1u);
  EXPECT_LT(html.find(">dut1<"), html.find(">no device<"));  // devices first
  // The four group rows, plus the failed compare and the erroring flash listed again up front.
  EXPECT_EQ(Count(html, "<tr class=\"case "), 4u + 2u);        // the groups, and the failures up front
  EXPECT_NE(html.find("expected &lt;2&gt;\nmeasured &quot;3&quot; &amp; more"), std::string::npos);
  EXPECT_NE(html.find("<td>host &lt;checks&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Demo &lt;suite&gt;</h1>"), std::string::npos);
  // The space, '<' and '>' become %20, %3C and %3E in the href.
  EXPECT_NE(html.find("href=\"logs/host%20%3Cchecks%3E__compare.log\""), std::string::npos);
  EXPECT_NE(html.find("<td id=\"retry-of\">exec-1</td>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"tile failed\" id=\"count-failed\"><b>1</b>"), std::string::npos);
  EXPECT_NE(html.find("<details class=\"group\" open>"), std::string::npos);
  // A test that wrote no log of its own links the main log, which holds its output.
  in.logFiles = std::set<std::string>{"test_manager.log", "host <checks>__uname.log"};
  const std::string linked = RenderHtmlReport(in);
  EXPECT_NE(linked.find("href=\"logs/host%20%3Cchecks%3E__uname.log\""), std::string::npos);
  EXPECT_EQ(linked.find("href=\"logs/host%20%3Cchecks%3E__compare.log\""), std::string::npos);
  // Compare, flash and optional in the group table, plus compare and flash in the up-front rows.
  EXPECT_EQ(Count(linked, "href=\"logs/test_manager.log\""), 3u + 2u);
  // Self-contained: nothing is fetched.
  for (const char* outside : {"<script", "http://", "https://", "src=", "@import", "url("})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

TEST(HtmlReport, LogLinksStayInTheLogsFolder) {
  EXPECT_EQ(TestLogHref("g", "t"), "logs/g__t.log");
  // Slashes are encoded as %2F, so a group named ".." stays a file name inside logs/ and cannot
  // climb out.
  EXPECT_EQ(TestLogHref("../..", "x\"><b"), "logs/..%2F..__x%22%3E%3Cb.log");
  EXPECT_EQ(TestLogHref("a/b", "c"), "logs/a%2Fb__c.log");
}

// The whole page, byte for byte: more failures than are listed up front, bars wide enough to
// carry their names and a name cut short, overlapping runs, a group error and a property.
TEST(HtmlReport, WholePageMatchesTheGolden) {
  JUnitTestSuiteResult root;
  root.Name = "DEMO results";
  root.Time = 700;
  std::vector<TestRunSpan> runs;
  for (int gi = 0; gi < 2; ++gi) {
    JUnitTestGroupResult g;
    g.Name = gi == 0 ? "first & <group>" : "second";
    g.Optional = gi == 1;
    if (gi == 1) g.Error = "set-up \"failed\"\n twice";
    // Per group, i's even numbers fail (7 cases), 1, 5, 9 and 13 error, 7 is skipped, and 3 and 11
    // pass.
    for (int i = 0; i < 14; ++i) {
      // Case 5 has an empty TestId, so its run is keyed by its name (see the run below).
      auto c = Case("case_" + std::to_string(i) + (i == 13 ? "_with_a_rather_long_name" : ""),
                    i == 5 ? "" : "test_" + std::to_string(i));
      c.Time = i * 37;
      if (i % 2 == 0) c.FailureMessage = JUnitFailureMessage{"Assert", "want 1\ngot '2' <" + std::to_string(i) + ">"};
      else if (i % 4 == 1) c.Error = "timeout error";
      else if (i % 5 == 2) c.Skipped = JUnitSkippedMessage{"not here"};
      // Each case's kind is counted into both the group and the root, so the totals follow the
      // cases.
      CountEntry(g, KindOf(c));
      CountEntry(root, KindOf(c));
      g.TestCases.push_back(c);
      // Groups start 300 s apart and runs 20 s apart; a run lasts 5 + 3i s, so from i = 6 it
      // outlasts the gap.
      const auto start = T0() + std::chrono::seconds(gi * 300 + i * 20);
      // Runs 3, 7 and 11 have no device; the rest go to dut(i % 3 + 1), and the result cycles
      // through the first five values.
      runs.push_back({g.Name, c.TestId.empty() ? c.Name : c.TestId, i % 4 == 3 ? "" : "dut" + std::to_string(i % 3 + 1),
                      start, start + std::chrono::seconds(5 + i * 3), static_cast<ExecutionResult>(i % 5)});
    }
    g.Time = 400;
    root.Groups.push_back(g);
  }
  HtmlReportInput in;
  in.executionId = "exec-9";
  in.suiteId = "DEMO";
  in.suiteVersion = "2.0.0";
  in.poolId = "pool <1>";
  in.junitReportName = "DEMO_Report.xml";
  in.start = T0();
  in.end = T0() + 650s;
  in.root = &root;
  in.runs = runs;
  // Only these two cases have their own log; every other link falls back to the main log.
  in.logFiles = std::set<std::string>{"first & <group>__test_0.log", "second__test_3.log"};
  std::string html = RenderHtmlReport(in);
  // The page shows local times; the golden holds placeholders for them.
  html = base::ReplaceAll(html, base::FormatRFC3339Local(in.start), "<START>");
  html = base::ReplaceAll(html, base::FormatRFC3339Local(in.end), "<END>");
  testing::ExpectGolden("report.html", html);
}

TEST(HtmlReport, ReporterRecordsEveryStartedRunAndNamesTheRetriedExecution) {
  testing::TempDir tmp;
  const std::string results = base::path::Join(tmp.path(), "results");
  const std::string execDir = base::path::Join(results, "exec-1");
  ReportInput input;
  input.ExecutionId = "exec-1";
  input.Suite.Id = "DEMO";
  input.Suite.Version = "1.0.0";
  input.ReportPath = results;
  input.RetryOf = "exec-0";
  ReporterOptions o;
  // A fixed clock keeps the reporter's timestamps predictable.
  o.now = [] { return T0() + 100s; };
  o.logger =
      std::make_shared<base::log::Logger>("t", std::make_shared<base::log::MemorySink>(), base::log::Level::kDebug);
  auto reporter = NewReporter(input, nullptr, o);

  auto ran = MakeRun(execDir, {"g", "ran"});
  device::Device d;
  d.Id = "dut7";
  ran->SetDevice(d);
  ran->EndTime = ran->StartTime + 4s;
  ran->SetReport({ExecutionResult::kFailed});
  auto never = MakeRun(execDir, {"g", "never"});
  // A zero start time marks a run that never started.
  never->StartTime = {};
  never->SetFailedToRunError(base::Error("test interrupted"));
  never->SetReport({ExecutionResult::kExecutionError});
  ASSERT_TRUE(reporter->AddTestResult(*ran));
  ASSERT_TRUE(reporter->AddTestResult(*never));

  auto spans = reporter->TestRunSpans();
  // The never-started run produces no span.
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].deviceId, "dut7");
  EXPECT_EQ(spans[0].testCaseId, "ran");
  EXPECT_EQ(spans[0].end - spans[0].start, 4s);
  EXPECT_EQ(spans[0].result, ExecutionResult::kFailed);

  ASSERT_TRUE(reporter->CreateJunitSuiteResultXml());
  auto xml = base::file::ReadFile(base::path::Join(execDir, "DEMO_Report.xml"));
  ASSERT_TRUE(xml);
  // The retried execution is written as a retryOf property.
  EXPECT_NE(xml->find("<property name=\"retryOf\" value=\"exec-0\"></property>"), std::string::npos) << *xml;
}

}  // namespace
}  // namespace report
