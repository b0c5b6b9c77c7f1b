// Asks the cloud test-suite service whether a runtime version is supported by this runner and
// suite version (the signed "checkversion" query), and finds the suite version in the
// program's own path (.../tests/<suite>_<version>/...).
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "nimbus/credentials.h"
#include "vetra/releases/suite_service.h"

namespace fernqual::testcases {

struct VersionCheck {
  releases::ServiceSettings service;  // base address, signing name, region, seams
  std::chrono::nanoseconds timeout{0};
  std::string programPath;  // where the suite version is read from
  std::string hostOs;
  std::string separator = "/";  // the host's
};

struct VersionCompatibility {
  bool compatible = false;
  // Compatible: the latest runner version when it differs from ours, else empty.
  // Not compatible: why.
  std::string message;
};

base::Result<VersionCompatibility> CheckVersionCompatibility(const VersionCheck& check, const std::string& vetraVersion,
                                                             const std::string& productVersion,
                                                             const std::string& suiteType,
                                                             const std::string& signingName,
                                                             const nimbus::Credentials& credentials);

// The version part of the folder that follows the first "tests" component.
base::Result<std::string> ParseTestSuiteVersion(const std::string& path, const std::string& separator);
inline base::Result<std::string> GetTestSuiteVersionFromTestExecutablePath(const std::string& path) {
  return ParseTestSuiteVersion(path, "/");
}

// Writes <directory>/product_version.json ({"version": ...}, mode 0644) for the runner's report.
base::Status WriteProductVersionFile(const std::string& directory, const std::string& version);

}  // namespace fernqual::testcases
