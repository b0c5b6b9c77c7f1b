/*
 * Builds the compile-time settings once, on first use, from the generated build values, with a
 * fixed fallback when the version text is empty.
 */
#include "vetra/config/build_settings.h"

#include "vetra/build_info.h"

namespace config {

const CompileTimeConfig& BuildSettings() {
  static const CompileTimeConfig c = [] {
    CompileTimeConfig c;
    c.BuildType = VETRA_BUILD_TYPE;
    c.VetraVersion = VETRA_VERSION;
    if (c.VetraVersion.empty()) c.VetraVersion = "3.0.0";
    return c;
  }();
  return c;
}

bool IsDevBuild() { return BuildSettings().BuildType == "dev"; }

}  // namespace config
