// Values fixed when the runner is built: build type, runner version, and the cloud
// test-suite service endpoint with its signing name.
#pragma once

#include <string>

namespace config {

struct CompileTimeConfig {
  std::string BuildType;                        // "release" or "dev"
  std::string VetraVersion;                     // "4.1.0"
  std::string CloudBasedTestSuitesApiUri;       // base URL of the test-suite service
  std::string CloudBasedTestSuitesServiceName;  // signing name for that service
};

const CompileTimeConfig& BuildSettings();
bool IsDevBuild();

inline constexpr const char* kProductName = "Nimbus Vetra";

}  // namespace config
