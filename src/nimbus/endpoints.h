// Where the cloud services are: base URLs, signing names and regions fixed by the build,
// overridable by NIMBUS_ENDPOINT_URL (every service, the root CA download included) and
// NIMBUS_METRICS_FALLBACK_URL.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nimbus {

struct Endpoints {
  // Base URL of the JSON services (POST <base>/<service>/<Operation>); "{region}" in it is
  // replaced by the session's region.
  std::string services_base;
  // The cloud test-suite service: base including its stage path ("/prod" or "/beta").
  std::string test_suites_base;
  std::string test_suites_service;
  std::string test_suites_region;
  // The metrics endpoint and its fallback: full URLs ending in "/prod/metrics".
  std::string metrics_url;
  std::string metrics_fallback_url;
  std::string metrics_region;
  std::string metrics_service;
  std::string metrics_fallback_service;
  // Where the device registry's root certificate authority file is downloaded (https, path
  // "/repository/CumuloRootCA1.pem").
  std::string root_ca_url;

  std::string ServicesBase(std::string_view region) const;
};

// The build's own settings, no overrides.
Endpoints BuildEndpoints();

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The build's settings with the environment's overrides applied; an override that is not an
// https URL (or http to a loopback host) is an error naming the variable.
base::Result<Endpoints> ResolveEndpoints();
base::Result<Endpoints> ResolveEndpoints(const EnvLookup& env);

// "dev" or "release".
std::string_view BuildType();

}  // namespace nimbus
