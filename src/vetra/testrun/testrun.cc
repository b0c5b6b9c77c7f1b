/*
 * Implements the Testrun's guarded state and fills its context for the test program. Each field
 * that changes while the run is shared is set and read only through accessors that take the one
 * mutex and copy the value in or out. Callers on other threads therefore get snapshots.
 * PopulateContext writes a fixed set of keys into the run's Context. ReleaseExecutionData later
 * nulls that same set, as listed in kPopulatedKeys.
 */
#include "vetra/testrun/testrun.h"

#include "base/json.h"
#include "vetra/config/config.h"

namespace testrun {

using base::json::Json;

std::string ResultText(ExecutionResult r) {
  switch (r) {
    case ExecutionResult::kPassed: return "Test Passed Successfully";
    case ExecutionResult::kFailed: return "Test Failed";
    case ExecutionResult::kExecutionError: return "Execution Error";
    case ExecutionResult::kTimedOut: return "Execution Timed Out";
    case ExecutionResult::kSkipped: return "Test Skipped";
  }
  // Reached only for a value outside the five enumerators, such as an int cast to the enum.
  return "";
}

// Each expansion defines a setter that moves the value in and a getter that returns a copy, both
// under mu_.
#define GUARDED_ACCESSORS(Type, Name, member)   \
  void Testrun::Set##Name(Type v) {             \
    std::lock_guard l(mu_);                     \
    member = std::move(v);                      \
  }                                             \
  Type Testrun::Name() const {                  \
    std::lock_guard l(mu_);                     \
    return member;                              \
  }

GUARDED_ACCESSORS(std::optional<device::Device>, Device, device_)
GUARDED_ACCESSORS(bool, AddedJunitResult, addedJunitResult_)
GUARDED_ACCESSORS(double, TimeoutSeconds, timeoutSeconds_)
GUARDED_ACCESSORS(int, PID, pid_)
GUARDED_ACCESSORS(std::optional<device::MatchedGlobalResourceDevices>, MatchedResources, matched_)
GUARDED_ACCESSORS(std::optional<base::Error>, FailedToRunError, failedToRun_)
GUARDED_ACCESSORS(std::string, Cause, cause_)
#undef GUARDED_ACCESSORS

void Testrun::SetCancellationSeen() {
  std::lock_guard l(mu_);
  cancellationSeen_ = true;
}

bool Testrun::CancellationSeen() const {
  std::lock_guard l(mu_);
  return cancellationSeen_;
}

std::string Testrun::DeviceId() const {
  std::lock_guard l(mu_);
  // Copies only the id under the lock, not the whole device.
  return device_ ? device_->Id : std::string();
}

void Testrun::SetReport(ExecutionReport r) {
  std::lock_guard l(mu_);
  report_ = r;
}
std::optional<ExecutionReport> Testrun::Report() const {
  std::lock_guard l(mu_);
  return report_;
}

namespace {
// Must name exactly the keys PopulateContext writes, or ReleaseExecutionData would leave some
// behind.
constexpr const char* kPopulatedKeys[] = {"device", "resource", "devicePool", "userData", "testData", "config"};
}  // namespace

void ConfigToJson(Json& j, const config::Config& c) {
  j = Json{{"log", {{"location", c.Log.Location}}},
           {"configFiles", {{"root", c.ConfigFiles.Root}, {"device", c.ConfigFiles.Device}}},
           {"testPath", c.TestPath},
           {"reportPath", c.ReportPath},
           {"certificatePath", c.CertificatePath},
           {"nimbusRegion", c.NimbusRegion},
           {"timeoutMultiplier", c.TimeoutMultiplier},
           {"vetraRootPath", c.VetraRootPath}};
  // auth, and credentials inside it, appear only when set; an unset one leaves no key at all.
  if (c.Auth) {
    Json auth = {{"method", c.Auth->Method}};
    if (c.Auth->Credentials) auth["credentials"] = {{"profile", c.Auth->Credentials->Profile}};
    j["auth"] = auth;
  }
}

base::Status Testrun::PopulateContext(const suite::TestData& testData, const config::Config& config) {
  // Every key is stored even when its source is missing, as JSON null.
  Json device = nullptr;
  // Device() returns a copy, so the conversion runs without holding mu_.
  if (auto d = Device()) device::ToJson(device, *d);
  // The first PutValue failure returns at once; keys already written stay in the context.
  if (auto s = Context->PutValue("device", device); !s) return s;
  Json resource = nullptr;
  if (auto m = MatchedResources()) {
    resource = Json::array();
    for (const auto& r : m->Devices) {
      Json rj;
      device::ToJson(rj, *r);
      resource.push_back(std::move(rj));
    }
  }
  if (auto s = Context->PutValue("resource", resource); !s) return s;
  Json pool = nullptr;
  if (DevicePool) device::ToJson(pool, *DevicePool);
  if (auto s = Context->PutValue("devicePool", pool); !s) return s;
  if (auto s = Context->PutValue("userData", UserData ? *UserData : Json()); !s) return s;
  Json td;
  suite::ToJson(td, testData);
  if (auto s = Context->PutValue("testData", td); !s) return s;
  Json cfg;
  ConfigToJson(cfg, config);
  return Context->PutValue("config", cfg);
}

void Testrun::ReleaseExecutionData() {
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<std::string>().swap(EnvironmentVariables);
  if (!Context) return;
  // Each value becomes null rather than being removed, and PutValue errors are discarded.
  for (const char* key : kPopulatedKeys) (void)Context->PutValue(key, nullptr);
}

}  // namespace testrun
