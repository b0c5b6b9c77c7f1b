// Loading a large tree of installed suites (100 suites, 4,000 test cases) with validation,
// against parsing the same files with nlohmann alone. Target: within 3x of the bare parse.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/path.h"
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
    if (!m || (*m)->ListSuites().size() != kSuites) state.SkipWithError("suites did not load");
    benchmark::DoNotOptimize(m);
  }
  state.counters["suites/s"] = benchmark::Counter(kSuites, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LoadSuites)->Unit(benchmark::kMillisecond);

// The floor: reading and parsing the same files, nothing else.
void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& f : TheTree().files) n += nlohmann::json::parse(*base::file::ReadFile(f)).size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["suites/s"] = benchmark::Counter(kSuites, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
