// Loading a large tree of installed suites (100 suites, 4,000 test cases) with validation,
// against reading and parsing the same files with nlohmann alone, in the same run. Target:
// within 1.5x of the bare parse (CPU time, median of the repetitions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
#include "common/median_reporter.h"
#include "vetra/suite/suite_manager.h"

namespace {

constexpr int kSuites = 100, kGroups = 4, kTests = 10;

struct Tree {
  std::string root;
  std::vector<std::string> files;
  Tree() {
    char tmpl[] = "/tmp/vetra-suites-bench-XXXXXX";
    root = mkdtemp(tmpl);
    for (int s = 0; s < kSuites; ++s) {
      std::string key = "S" + std::to_string(s) + "_1.0." + std::to_string(s);
      std::string def = base::path::Join(root, key, "suite");
      Write(base::path::Join(def, "suite.json"),
            R"({"id":")" + key + R"(","title":"Suite","details":"A generated suite","userDataRequired":false})");
      Write(base::path::Join(def, "state_machine.json"),
            R"({"Comment":"c","StartAt":"R","States":{"R":{"Type":"RunTask","TestGroup":"G0","Next":"Rep"},)"
            R"("Rep":{"Type":"Report","Next":"Succeed"},"Succeed":{"Type":"Succeed"},"Fail":{"Type":"Fail"}}})");
      for (int g = 0; g < kGroups; ++g) {
        std::string gdir = base::path::Join(def, "g" + std::to_string(g));
        Write(base::path::Join(gdir, "group.json"),
              R"({"id":"G)" + std::to_string(g) + R"(","title":"Group","details":"A group"})");
        for (int t = 0; t < kTests; ++t)
          Write(base::path::Join(gdir, "t" + std::to_string(t), "test.json"),
                R"({"id":"T)" + std::to_string(t) +
                    R"(","title":"Test","details":"A test","requireDUT":true,)"
                    R"("requiredResources":[{"name":"r","features":[{"name":"ble","version":"2","jobSlots":1}]}],)"
                    R"("execution":{"timeout":60000,"linux":{"cmd":"./run.sh","args":["-a","{{testData.sourcePath}}"]},)"
                    R"("mac":{"cmd":"./run.sh"},"win":{"cmd":"run.bat"}}})");
      }
    }
  }
  ~Tree() { (void)base::file::RemoveAll(root); }
  void Write(const std::string& p, const std::string& text) {
    (void)base::file::MkdirAll(base::path::Dir(p));
    (void)base::file::WriteFile(p, text);
    files.push_back(p);
  }
};

Tree& TheTree() {
  static Tree t;
  return t;
}

void BM_LoadSuites(benchmark::State& state) {
  base::log::SetDefaultLogger(std::make_shared<base::log::MemorySink>());
  base::log::Console()->SetLevel(base::log::Level::kError);
  for (auto _ : state) {
    auto m = suite::NewSuiteManager(TheTree().root);
    // Look each suite up rather than copy them all out: the copy is no part of loading.
    bool all = static_cast<bool>(m);
    for (int s = 0; all && s < kSuites; ++s) {
      auto found = (*m)->SearchSuites("S" + std::to_string(s), "1.0." + std::to_string(s));
      all = found && (*found)->Groups.size() == kGroups && (*found)->Groups[0].TestCases.size() == kTests;
    }
    if (!all) state.SkipWithError("suites did not load");
    benchmark::DoNotOptimize(m);
  }
  state.counters["suites/s"] = benchmark::Counter(kSuites, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadSuites)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The anchor: reading and parsing the same files, nothing else.
void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& f : TheTree().files) n += nlohmann::json::parse(*base::file::ReadFile(f)).size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["suites/s"] = benchmark::Counter(kSuites, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  // The figure compares CPU times: on a shared machine the wait for a core is no part of either side.
  bench::MedianReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  double load = 1e3 * reporter.CpuMedian("BM_LoadSuites");
  double parse = 1e3 * reporter.CpuMedian("BM_ParseOnly");
  if (load == 0 || parse == 0) return 0;  // a filter left one side out: no figure
  double ratio = load / parse;
  double loadavg[1] = {0};
  (void)getloadavg(loadavg, 1);
  std::printf("load %.1f ms, bare parse %.1f ms CPU (wall %.1f / %.1f ms), %.2fx, load average %.2f\n", load, parse,
              1e3 * reporter.WallMedian("BM_LoadSuites"),
              1e3 * reporter.WallMedian("BM_ParseOnly"), ratio, loadavg[0]);
  bool ok = ratio <= 1.5;
  std::printf("figure\tsuites\t100 suites / 4,000 test cases: load vs bare parse (CPU)\t%.1f ms (%.2fx)\t"
              "bare parse %.1f ms\twithin 1.5x of bare parse\t%s\n",
              load, ratio, parse, ok ? "ok" : "MISSED");
  return ok ? 0 : 1;
}
