// GetValue through two levels of references, and one Choice evaluation over a context path,
// on documents of a realistic size. Both should stay well under 20 microseconds.
// Prints Google Benchmark's table and a `figure` line for each (see bench/README.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vetra/context/context.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"
#include "vetra/workflow/states.h"

namespace {

using nlohmann::json;

json Device(int i) {
  return {{"id", "dut" + std::to_string(i)},
          {"sku", "board-x"},
          {"connectivity", {{"protocol", "ssh"}, {"ip", "10.0.0." + std::to_string(i)}, {"port", 22},
                            {"auth", {{"method", "password"}, {"credentials", {{"user", "root"}, {"password", "pw"}}}}}}}};
}

// The pool of eight devices and eight features brings the document to a realistic size.
// userData.endpoint refers to userData.url, whose template reads fields from device and testData;
// these are the two levels the first benchmark resolves.
std::unique_ptr<vetracontext::Context> RunContext() {
  auto ctx = vetracontext::NewContext();
  json pool = {{"id", "pool1"}, {"sku", "board-x"}, {"features", json::array()}, {"devices", json::array()}};
  for (int i = 0; i < 8; ++i) {
    pool["features"].push_back({{"name", "feature" + std::to_string(i)}, {"value", "yes"}});
    pool["devices"].push_back(Device(i));
  }
  (void)ctx->PutValue("device", Device(1));
  (void)ctx->PutValue("devicePool", pool);
  (void)ctx->PutValue("testData", {{"testArtifactsPath", "/results/artifacts"}, {"sourcePath", "/suite/src"}});
  (void)ctx->PutValue("config", {{"log", {{"location", "/results"}}}, {"auth", {{"method", "environment"}}}});
  (void)ctx->PutValue("userData", {{"endpoint", "!!userData.url"},
                                   {"url", "ssh://{{device.connectivity.ip}}:{{device.connectivity.port}}/{{testData.sourcePath}}"},
                                   {"sdk", {{"version", "1.2.3"}}}});
  return ctx;
}

// The context is built once, outside the timed loop, so only GetValue is measured.
void BM_GetValueTwoLevels(benchmark::State& state) {
  auto ctx = RunContext();
  for (auto _ : state) {
    vetracontext::GetValueResult r;
    auto st = ctx->GetValue("userData.endpoint", &r);
    if (!st || *r.Value != "ssh://10.0.0.1:22//suite/src") state.SkipWithError("wrong value");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetValueTwoLevels);

struct Suite {
  std::vector<std::string> groups;
};

void BM_ChoiceEvaluation(benchmark::State& state) {
  workflow::DefaultContext ctx;
  auto suite = std::make_shared<Suite>(Suite{{"G1", "G2", "G3"}});
  // The serializer turns the Suite into JSON of the form {"groups": [...]}.
  ctx.Set("suite", workflow::Value::Object<Suite>(suite, [](const Suite& s) -> base::Result<std::string> {
            return json{{"groups", s.groups}}.dump();
          }));
  ctx.Set("executionId", "3f1c-4d2a");
  ctx.Set("stop-on-first-failure", false);
  ctx.Set("specificTestGroups", std::vector<std::string>{"G2"});
  ctx.Set("suiteFailed", false);

  workflow::ChoiceState choice;
  // With specificTestGroups = ["G2"], the template yields G2 != '', which holds, so the expected
  // branch is RUN_SPECIFIC_TESTS.
  choice.Choices.push_back(std::make_shared<workflow::ExpressionRule>("{{$.specificTestGroups[0]}} != ''", "RUN_SPECIFIC_TESTS"));
  choice.Default = "RUN_ALL_TESTS";
  choice.FallthroughOnError = true;
  auto bus = workflow::NewLocalEventBus();
  for (auto _ : state) {
    auto r = choice.Execute(ctx, *bus);
    if (r.Next != "RUN_SPECIFIC_TESTS") state.SkipWithError("wrong branch");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ChoiceEvaluation);

// Google Benchmark's console table, and the time per iteration of each benchmark kept.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // The console table is printed first. An errored run only sets its failure flag, and a later run
  // of the same name overwrites an earlier time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) {
        failed[r.benchmark_name()] = true;
        continue;
      }
      // GetTimeUnitMultiplier gives units per second, so for example 1500 ns becomes 1500 × 1e6 /
      // 1e9 = 1.5 us.
      double us = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                  benchmark::GetTimeUnitMultiplier(r.time_unit);
      micros[r.benchmark_name()] = us;
    }
  }
  std::map<std::string, double> micros;
  std::map<std::string, bool> failed;
};

}  // namespace

int main(int argc, char** argv) {
  // The arguments are copied so that a flag can be appended. `quick` must outlive Initialize,
  // because the vector keeps a pointer into it.
  std::vector<char*> args(argv, argv + argc);
  // RUN_ALL_QUICK=1: shorter measuring (same sizes).
  std::string quick = "--benchmark_min_time=0.05";
  const char* q = std::getenv("RUN_ALL_QUICK");
  // Only the exact value "1" turns on quick mode.
  if (q != nullptr && std::strcmp(q, "1") == 0) args.push_back(quick.data());
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool met = true;
  const std::pair<const char*, const char*> figures[] = {
      {"BM_GetValueTwoLevels", "GetValue through two levels of references"},
      {"BM_ChoiceEvaluation", "Choice evaluation over a context path"},
  };
  for (const auto& [name, what] : figures) {
    auto it = reporter.micros.find(name);
    // A benchmark that never reported, or that reported an error, is printed as failed and marks
    // the targets missed.
    if (it == reporter.micros.end() || reporter.failed[name]) {
      std::printf("figure\tengine\t%s\t(failed)\t-\t< 20 us\tMISSED\n", what);
      met = false;
      continue;
    }
    bool ok = it->second < 20;
    met = met && ok;
    std::printf("figure\tengine\t%s\t%.2f us\t-\t< 20 us\t%s\n", what, it->second, ok ? "ok" : "MISSED");
  }
  // Exits 0 only when both figures are under 20 microseconds.
  return met ? 0 : 1;
}
