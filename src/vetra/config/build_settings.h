// Values fixed when the runner is built: build type and runner version (from the generated
// vetra/build_info.h). The cloud endpoints are settings of the cloud client library.
#pragma once

#include <string>

namespace config {

struct CompileTimeConfig {
  std::string BuildType;                        // "release" or "dev"
  std::string VetraVersion;                     // "4.1.0"
};

const CompileTimeConfig& BuildSettings();
bool IsDevBuild();

inline constexpr const char* kProductName = "Nimbus Vetra";

}  // namespace config
