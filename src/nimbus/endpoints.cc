/*
 * Builds the service URLs from compile-time settings and then lets two environment variables
 * replace them. BuildEndpoints fills every field from build macros. ResolveEndpoints starts from
 * that, applies NIMBUS_ENDPOINT_URL to every URL field, then applies NIMBUS_METRICS_FALLBACK_URL
 * to the fallback alone. CheckedBase vets each value first.
 */
#include "nimbus/endpoints.h"

#include "base/format.h"
#include "base/strings.h"
#include "nimbus/endpoint_defaults.h"
#include "nimbus/env.h"
#include "nimbus/url.h"

namespace nimbus {

namespace {

constexpr const char* kMetricsPath = "/prod/metrics";
constexpr const char* kRootCaPath = "/repository/CumuloRootCA1.pem";

std::string TrimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The stage path of the build's test-suite URI ("/prod" or "/beta").
std::string StagePath(const std::string& uri) {
  auto u = ParseUrl(uri);
  if (!u) return "/prod";
  std::string p = TrimSlashes(u->path);
  return p.empty() ? "/prod" : p;
}

base::Result<std::string> CheckedBase(const std::string& variable, const std::string& value) {
  std::string base = TrimSlashes(base::TrimSpace(value));
  auto u = ParseUrl(base);
  if (!u) return base::Err(base::Sprintf("%s: %v", variable, u.error()));
  if (auto s = CheckTransportSecurity(*u); !s) return base::Err(base::Sprintf("%s: %v", variable, s.error()));
  return base;
}

}  // namespace

std::string_view BuildType() { return NIMBUS_BUILD_TYPE; }

std::string Endpoints::ServicesBase(std::string_view region) const {
  return base::ReplaceAll(services_base, "{region}", region);
}

Endpoints BuildEndpoints() {
  Endpoints e;
  e.services_base = TrimSlashes(NIMBUS_SERVICES_BASE_URL);
  e.test_suites_base = TrimSlashes(VETRA_TESTSUITES_API_URI);
  e.test_suites_service = VETRA_TESTSUITES_SERVICE_NAME;
  e.test_suites_region = VETRA_TESTSUITES_REGION;
  e.metrics_url = TrimSlashes(VETRA_METRICS_BASE_URL) + kMetricsPath;
  e.metrics_fallback_url = TrimSlashes(VETRA_METRICS_FALLBACK_BASE_URL) + kMetricsPath;
  e.metrics_region = VETRA_METRICS_REGION;
  e.metrics_service = "vetra";
  e.metrics_fallback_service = VETRA_METRICS_FALLBACK_SERVICE_NAME;
  e.root_ca_url = NIMBUS_ROOT_CA_URL;
  return e;
}

base::Result<Endpoints> ResolveEndpoints() { return ResolveEndpoints([](const std::string& n) { return GetEnv(n); }); }

base::Result<Endpoints> ResolveEndpoints(const EnvLookup& env) {
  Endpoints e = BuildEndpoints();
  // A variable that is unset or only whitespace is ignored; a failed check returns the error
  // before any field of e is handed out.
  if (auto v = env("NIMBUS_ENDPOINT_URL"); v && !base::TrimSpace(*v).empty()) {
    auto b = CheckedBase("NIMBUS_ENDPOINT_URL", *v);
    if (!b) return base::Err(b.error());
    // The override holds no "{region}", so ServicesBase then returns it unchanged for every
    // region; service names and regions keep their build values.
    e.services_base = *b;
    e.test_suites_base = *b + StagePath(VETRA_TESTSUITES_API_URI);
    e.metrics_url = *b + kMetricsPath;
    e.metrics_fallback_url = *b + "/fallback" + kMetricsPath;
    e.root_ca_url = *b + kRootCaPath;
  }
  // Applied after the general override so that it wins: with both set, the fallback is
  // "<fallback>/prod/metrics", not "<base>/fallback/prod/metrics".
  if (auto v = env("NIMBUS_METRICS_FALLBACK_URL"); v && !base::TrimSpace(*v).empty()) {
    auto b = CheckedBase("NIMBUS_METRICS_FALLBACK_URL", *v);
    if (!b) return base::Err(b.error());
    e.metrics_fallback_url = *b + kMetricsPath;
  }
  return e;
}

}  // namespace nimbus
