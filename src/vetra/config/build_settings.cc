#include "vetra/config/build_settings.h"

#ifndef VETRA_BUILD_TYPE
#define VETRA_BUILD_TYPE "release"
#endif
#ifndef VETRA_VERSION
#define VETRA_VERSION "3.0.0"
#endif

namespace config {

const CompileTimeConfig& BuildSettings() {
  static const CompileTimeConfig c = [] {
    CompileTimeConfig c;
    c.BuildType = VETRA_BUILD_TYPE;
    c.VetraVersion = VETRA_VERSION;
    if (c.VetraVersion.empty()) c.VetraVersion = "3.0.0";
    if (c.BuildType == "dev") {
      c.CloudBasedTestSuitesApiUri = "https://testsuites.beta.nimbus.example/beta";
      c.CloudBasedTestSuitesServiceName = "execute-api";
    } else {
      c.CloudBasedTestSuitesApiUri = "https://testsuites.nimbus.example/prod";
      c.CloudBasedTestSuitesServiceName = "vetra";
    }
    return c;
  }();
  return c;
}

bool IsDevBuild() { return BuildSettings().BuildType == "dev"; }

}  // namespace config
