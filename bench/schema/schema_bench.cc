// Documents validated per second ("items_per_second") for representative inputs of the
// suite loader and the device manager, and the cost of compiling a schema that the shared
// cache saves on every later document. Figure: a test.json read once for the syntax check,
// the schema and the decoder's tree, against nlohmann parsing the same text alone (the
// anchor, same run). Target: within 1.5x of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/median_reporter.h"
#include "jsonschema/jsonschema.h"
#include "vetra/assets/assets.h"

namespace {

const char* kTest = R"({
  "id": "component_deploy", "title": "Component deployment", "details": "Deploys a component and checks it runs",
  "requireDUT": true,
  "requiredResources": [{"name": "peer", "features": [{"name": "ble", "version": "2", "jobSlots": 1}]}],
  "features": [{"name": "arch", "value": "x86_64"}, {"name": "hsm", "value": "no"}],
  "execution": {"timeout": 1800000,
    "mac": {"cmd": "../bin/fernqual", "args": ["test", "component_deploy"]},
    "linux": {"cmd": "../bin/fernqual", "args": ["test", "component_deploy"]},
    "win": {"cmd": "../bin/fernqual.exe", "args": ["test", "component_deploy"]}},
  "environmentVariables": [{"key": "LOG_LEVEL", "value": "debug"}]
})";

std::string DevicePools(int devices) {
  std::string out = R"([{"id":"pool1","sku":"board-x","features":[{"name":"arch","value":"x86_64"}],"devices":[)";
  for (int i = 0; i < devices; ++i) {
    if (i) out += ",";
    out += R"({"id":"dut)" + std::to_string(i) + R"(","connectivity":{"protocol":"ssh","ip":"10.0.0.)" + std::to_string(i + 1) +
           R"(","port":22,"auth":{"method":"pki","credentials":{"user":"root","privKeyPath":"/keys/id_ed25519"}}}})";
  }
  return out + "]}]";
}

std::string StateMachine(int groups) {
  std::string states = R"("Select":{"Type":"SelectGroup","TestGroups":[],"Next":"Run0"},)";
  for (int i = 0; i < groups; ++i) {
    std::string next = i + 1 < groups ? "Run" + std::to_string(i + 1) : "Report";
    states += "\"Run" + std::to_string(i) + R"(":{"Type":"RunTask","TestGroup":"g)" + std::to_string(i) + R"(","Next":")" + next +
              R"(","Catch":[{"ErrorEquals":["RunTaskError"],"Next":"Fail"}]},)";
  }
  states += R"("Report":{"Type":"Report","Next":"Succeed"},"Succeed":{"Type":"Succeed"},"Fail":{"Type":"Fail"})";
  return R"({"Comment":"bench","StartAt":"Select","States":{)" + states + "}}";
}

void Run(benchmark::State& state, assets::Document kind, const std::string& doc) {
  for (auto _ : state) {
    auto s = assets::ValidateJson(kind, doc);
    if (!s) state.SkipWithError(s.error().message().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(doc.size()));
}

void BM_TestJson(benchmark::State& state) { Run(state, assets::Document::kTest, kTest); }

// What a loader does with a test.json: check it and hand the decoder its tree.
void BM_TestJsonReadOnce(benchmark::State& state) {
  for (auto _ : state) {
    size_t members = 0;
    auto r = assets::ValidateAndDecode(assets::Document::kTest, kTest, [&](const nlohmann::json& j) {
      members = j.size();
      return base::Ok();
    });
    if (!r) state.SkipWithError(r.error().error.message().c_str());
    benchmark::DoNotOptimize(members);
  }
  state.SetItemsProcessed(state.iterations());
}

// The anchor: nlohmann parsing the same text, nothing else.
void BM_TestJsonNlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kTest).size());
  state.SetItemsProcessed(state.iterations());
}
void BM_DevicePools8(benchmark::State& state) { Run(state, assets::Document::kDevicePools, DevicePools(8)); }
void BM_StateMachine12Groups(benchmark::State& state) { Run(state, assets::Document::kStateMachine, StateMachine(12)); }

void BM_SyntaxOnly(benchmark::State& state) {
  std::string doc = DevicePools(8);
  for (auto _ : state) benchmark::DoNotOptimize(jsonschema::ValidateJsonSyntax(doc));
  state.SetItemsProcessed(state.iterations());
}

void BM_CompileStateMachineSchema(benchmark::State& state) {
  std::string_view text = *assets::SchemaFor(assets::Document::kStateMachine);
  for (auto _ : state) benchmark::DoNotOptimize(jsonschema::Schema::Compile(text));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TestJson);
BENCHMARK(BM_TestJsonReadOnce)->Repetitions(5);
BENCHMARK(BM_TestJsonNlohmannParse)->Repetitions(5);
BENCHMARK(BM_DevicePools8);
BENCHMARK(BM_StateMachine12Groups);
BENCHMARK(BM_SyntaxOnly);
BENCHMARK(BM_CompileStateMachineSchema);

}  // namespace

int main(int argc, char** argv) {
  // The figure compares CPU times: on a shared machine the wait for a core is no part of either side.
  bench::MedianReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  double once = 1e6 * reporter.CpuMedian("BM_TestJsonReadOnce");
  double parse = 1e6 * reporter.CpuMedian("BM_TestJsonNlohmannParse");
  if (once == 0 || parse == 0) return 0;  // a filter left one side out: no figure
  double ratio = once / parse, loadavg[1] = {0};
  (void)getloadavg(loadavg, 1);
  std::printf("test.json read once %.2f us, nlohmann parse %.2f us CPU, %.2fx, load average %.2f\n", once, parse, ratio,
              loadavg[0]);
  bool ok = ratio <= 1.5;
  std::printf("figure\tschema\ttest.json: syntax + schema + decoder tree vs nlohmann parse (CPU)\t%.2f us (%.2fx)\t"
              "nlohmann parse %.2f us\twithin 1.5x of nlohmann parse\t%s\n",
              once, ratio, parse, ok ? "ok" : "MISSED");
  return ok ? 0 : 1;
}
