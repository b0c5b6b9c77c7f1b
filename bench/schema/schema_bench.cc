// Documents validated per second ("items_per_second") for representative inputs of the
// suite loader and the device manager, and the cost of compiling a schema that the shared
// cache saves on every later document.
#include <benchmark/benchmark.h>

#include <string>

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
BENCHMARK(BM_DevicePools8);
BENCHMARK(BM_StateMachine12Groups);
BENCHMARK(BM_SyntaxOnly);
BENCHMARK(BM_CompileStateMachineSchema);

}  // namespace

BENCHMARK_MAIN();
