// Merges 10,000 test-case results into one suite reporter, writes <suiteId>_Report.xml and
// builds the summary, and reports the time and the memory it took; then writes report.html
// from the same results and reports its time and size. Targets: under 100 ms and under 50 MB
// for the merge, under 100 ms for the HTML report, in each scenario. Exits 1 when a target is
// missed. Besides its table it prints one tab-separated "figure" line per measured figure.
//
//   report_bench            both scenarios
//   report_bench sent       10,000 results sent through the test-level reporter
//   report_bench files      100 test runs, each with a JUnit file of 100 test cases
//   VETRA_BENCH_HTML_DIR=D  keeps each scenario's report.html as D/<scenario>.html
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "vetra/metrics/metric.h"
#include "vetra/report/html_report.h"
#include "vetra/report/reporter.h"
#include "vetra/report/test_level_reporter.h"
#include "vetra/testrun/testrun.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the process so far, in ms: on a busy machine it shows the work apart from the wait.
double CpuMillis() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
constexpr int kResults = 10000;
constexpr double kMaxMillis = 100;
constexpr double kMaxMegabytes = 50;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& field) {
  auto text = base::file::ReadFile("/proc/self/status");
  if (!text) return 0;
  auto at = text->find(field + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(text->c_str() + at + field.size() + 1, nullptr, 10);
}

// Starts a new peak: the high-water mark drops to the current resident size.
void ResetPeak() { (void)base::file::WriteFile("/proc/self/clear_refs", "5"); }

std::shared_ptr<testrun::Testrun> NewRun(const std::string& execDir, const std::string& group, const std::string& id) {
  auto tc = std::make_shared<suite::TestCase>();
  tc->Id = id;
  tc->SuiteId = "BENCH";
  tc->GroupId = group;
  tc->UniqueId = group + "_" + id;
  auto run = std::make_shared<testrun::Testrun>();
  run->TestCase = tc;
  // Twenty devices, each running its tests one after another for the timeline.
  static int n = 0;
  const int i = n++;
  device::Device d;
  d.Id = base::Sprintf("device_%d", i % 20);
  run->SetDevice(d);
  static const auto base = std::chrono::system_clock::now() - std::chrono::hours(1);
  run->StartTime = base + std::chrono::seconds((i / 20) * 7);
  run->EndTime = run->StartTime + std::chrono::seconds(1 + i % 6);
  run->TestArtifactsPath = base::path::Join(execDir, "BENCH", tc->UniqueId);
  return run;
}

report::ReportInput Input(const std::string& results) {
  report::ReportInput in;
  in.ExecutionId = "bench";
  in.Suite.Id = "BENCH";
  in.Suite.Version = "1.0.0";
  in.Suite.Title = "Bench Suite";
  in.ReportPath = results;
  return in;
}

std::string JUnitFile(int run, int cases) {
  std::string xml = "<testsuites><testsuite name=\"G\" tests=\"100\">";
  for (int i = 0; i < cases; ++i) {
    xml += base::Sprintf("<testcase classname=\"bench\" name=\"r%d_case_%d\" time=\"0.%d\">", run, i, i % 10 + 1);
    if (i % 7 == 0) xml += "<failure type=\"Assert\">expected &lt;1&gt; got 2\nat step 4</failure>";
    if (i % 11 == 0) xml += "<system-out>line one\nline two\n</system-out>";
    xml += "</testcase>";
  }
  return xml + "</testsuite></testsuites>";
}

class Discard : public base::log::Sink {
 public:
  void Write(std::string_view) override {}
};

struct Outcome {
  double millis;
  double cpuMillis;
  double megabytes;
  size_t reportBytes;
  double htmlMillis;
  double htmlCpuMillis;
  size_t htmlBytes;
  // Sent one by one: the 10,000 artifact-folder look-ups for product_version.json alone, timed
  // in the same run; each run's folder is read once while no product version is known.
  double folderMillis = -1;
};

// Runs `merge` on a fresh reporter, then writes the report and the summary; only that is timed.
template <typename Prepare, typename Merge>
Outcome Measure(const std::string& results, Prepare prepare, Merge merge) {
  auto reporter = report::NewReporter(Input(results), std::make_shared<metrics::NoOpMetrics>());
  auto state = prepare(results);
  ResetPeak();
  long rssBefore = StatusKb("VmRSS");
  auto start = Clock::now();
  const double cpuStart = CpuMillis();
  merge(*reporter, state);
  if (!reporter->CreateJunitSuiteResultXml()) std::abort();
  std::string summary = reporter->ReportSummary();
  auto millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const double cpu = CpuMillis() - cpuStart;
  long rssAfter = StatusKb("VmHWM");
  auto size = std::filesystem::file_size(base::path::Join(results, "bench", "BENCH_Report.xml"));
  if (summary.empty()) std::abort();

  auto htmlStart = Clock::now();
  const double htmlCpuStart = CpuMillis();
  const auto root = reporter->FinalJunitSuiteResult();
  report::HtmlReportInput html;
  html.executionId = "bench";
  html.suiteId = "BENCH";
  html.suiteVersion = "1.0.0";
  html.poolId = "bench-pool";
  html.junitReportName = "BENCH_Report.xml";
  html.root = &root;
  html.runs = reporter->TestRunSpans();
  html.start = html.runs.empty() ? std::chrono::system_clock::now() : html.runs.front().start;
  html.end = html.runs.empty() ? html.start : html.runs.back().end;
  if (!report::WriteHtmlReport(base::path::Join(results, "bench"), html)) std::abort();
  auto htmlMillis = std::chrono::duration<double, std::milli>(Clock::now() - htmlStart).count();
  const double htmlCpu = CpuMillis() - htmlCpuStart;
  const std::string htmlFile = base::path::Join(results, "bench", report::kHtmlReportFileName);
  auto htmlSize = std::filesystem::file_size(htmlFile);
  // To look at the page: VETRA_BENCH_HTML_DIR=D keeps a copy as D/<scenario>.html.
  if (const char* keep = std::getenv("VETRA_BENCH_HTML_DIR"); keep != nullptr && *keep != '\0') {
    std::filesystem::copy_file(htmlFile, std::filesystem::path(keep) / (std::filesystem::path(results).filename().string() + ".html"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return {millis, cpu, static_cast<double>(rssAfter - rssBefore) / 1024.0, static_cast<size_t>(size), htmlMillis,
          htmlCpu, static_cast<size_t>(htmlSize)};
}

// The group of the i-th sent result: twenty groups.
std::string SentGroup(int i) { return base::Sprintf("group_%d", i % 20); }

struct SentState {
  std::vector<std::shared_ptr<testrun::Testrun>> runs;
  std::vector<report::TestResult> results;
};

Outcome Sent(const std::string& results) {
  return Measure(
      results,
      [](const std::string& dir) {
        SentState s;
        const std::string execDir = base::path::Join(dir, "bench");
        for (int i = 0; i < kResults; ++i) {
          s.runs.push_back(NewRun(execDir, SentGroup(i), base::Sprintf("test_%d", i)));
          report::TestResult r;
          r.TestCategoryName = "bench";
          r.TestCaseName = base::Sprintf("test_%d", i);
          r.Duration = i % 30;
          if (i % 9 == 0) r.Failure = report::JUnitFailureMessage{"Assert", "step 2 [Error: value mismatch] at check"};
          else if (i % 13 == 0) r.Skipped = report::JUnitSkippedMessage{"not applicable"};
          else r.Passed = true;
          s.results.push_back(std::move(r));
        }
        return s;
      },
      [](report::Reporter& reporter, SentState& s) {
        auto tlr = report::NewTestLevelReporter(base::log::GetOrConsole(base::log::kServerLog),
                                                std::shared_ptr<report::Reporter>(&reporter, [](report::Reporter*) {}));
        for (int i = 0; i < kResults; ++i) {
          if (!tlr->SendResult(*s.runs[i], s.results[i])) std::abort();
          if (!reporter.AddTestResult(*s.runs[i])) std::abort();  // already added: returns at once
        }
      });
}

Outcome SentWithFolderLookups(const std::string& results) {
  Outcome o = Sent(results);
  const std::string execDir = base::path::Join(results, "bench");
  std::vector<std::string> folders;
  for (int i = 0; i < kResults; ++i)
    folders.push_back(NewRun(execDir, SentGroup(i), base::Sprintf("test_%d", i))->TestArtifactsPath);
  auto start = Clock::now();
  for (const auto& f : folders) (void)base::file::ListDir(f);
  o.folderMillis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return o;
}

Outcome Files(const std::string& results) {
  return Measure(
      results,
      [](const std::string& dir) {
        std::vector<std::shared_ptr<testrun::Testrun>> runs;
        const std::string execDir = base::path::Join(dir, "bench");
        for (int i = 0; i < kResults / 100; ++i) {
          auto run = NewRun(execDir, base::Sprintf("group_%d", i % 10), base::Sprintf("test_%d", i));
          if (!base::file::MkdirAll(run->TestArtifactsPath)) std::abort();
          if (!base::file::WriteFile(base::path::Join(run->TestArtifactsPath, "results.xml"), JUnitFile(i, 100))) {
            std::abort();
          }
          runs.push_back(std::move(run));
        }
        return runs;
      },
      [](report::Reporter& reporter, std::vector<std::shared_ptr<testrun::Testrun>>& runs) {
        for (auto& run : runs) {
          if (!reporter.AddTestResult(*run)) std::abort();
        }
      });
}

// The load average of the last minute, to read the timings by.
std::string Load() {
  auto text = base::file::ReadFile("/proc/loadavg");
  return text ? text->substr(0, text->find(' ')) : "?";
}

void Figure(const std::string& what, const std::string& value, const std::string& target, bool ok,
            const std::string& anchor = "-") {
  std::printf("figure\treport\t%s\t%s\t%s\t%s\t%s\n", what.c_str(), value.c_str(), anchor.c_str(), target.c_str(),
              ok ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // Results only; the reporter's log lines would flood the console.
  base::log::SetDefaultLogger(std::make_shared<Discard>());
  std::string which = argc > 1 ? argv[1] : "all";
  auto tmp = std::filesystem::temp_directory_path() / ("vetra-report-bench-" + std::to_string(getpid()));
  bool ok = true;
  std::printf("load average (1 min) at start: %s\n", Load().c_str());
  // Each scenario runs in a child of its own so that memory freed by one is not reused by the next.
  auto run = [&](const char* name, const char* what, Outcome (*fn)(const std::string&)) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      Outcome o = fn((tmp / name).string());
      const bool mergeOk = o.millis < kMaxMillis && o.megabytes < kMaxMegabytes;
      const bool htmlOk = o.htmlMillis < kMaxMillis;
      std::printf("%-6s %d results: %8.1f ms (cpu %.1f ms), peak memory +%6.1f MB, report %zu bytes; report.html "
                  "%8.1f ms (cpu %.1f ms), %zu bytes  %s\n",
                  name, kResults, o.millis, o.cpuMillis, o.megabytes, o.reportBytes, o.htmlMillis, o.htmlCpuMillis,
                  o.htmlBytes, mergeOk && htmlOk ? "ok" : "OVER TARGET");
      const std::string target = base::Sprintf("< %.0f ms", kMaxMillis);
      Figure(base::Sprintf("JUnit merge of 10,000 results (%s)", what), base::Sprintf("%.1f ms", o.millis), target,
             o.millis < kMaxMillis,
             o.folderMillis < 0 ? "-" : base::Sprintf("its 10,000 folder look-ups alone %.1f ms", o.folderMillis));
      Figure(base::Sprintf("JUnit merge peak memory (%s)", what), base::Sprintf("%.1f MB", o.megabytes),
             base::Sprintf("< %.0f MB", kMaxMegabytes), o.megabytes < kMaxMegabytes);
      Figure(base::Sprintf("report.html of 10,000 results (%s)", what), base::Sprintf("%.1f ms", o.htmlMillis), target,
             htmlOk);
      std::fflush(stdout);
      _exit(mergeOk && htmlOk ? 0 : 1);
    }
    int status = 0;
    ok &= pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  if (which == "all" || which == "sent") run("sent", "sent one by one", SentWithFolderLookups);
  if (which == "all" || which == "files") run("files", "100 JUnit files", Files);
  std::filesystem::remove_all(tmp);
  std::printf("load average (1 min) at end: %s\n", Load().c_str());
  std::printf("targets: under %.0f ms and %.0f MB per scenario\n", kMaxMillis, kMaxMegabytes);
  return ok ? 0 : 1;
}
