// The qualification suite states: ValidateTestGroup, ValidateTestGroupResult,
// ValidateDeviceConfiguration, ValidateParallelTesting and AddProductFeatures, with their builders.
#pragma once

#include <string>

#include "vetra/workflow/state.h"

namespace qualstates {

struct Options {
  // Documentation pages that ValidateDeviceConfiguration's messages point to; empty means the
  // build's setting.
  std::string deviceConfigurationDocUrl;
  std::string mlQualificationDocUrl;
};

// The build's documentation pages.
std::string DefaultDeviceConfigurationDocUrl();
std::string DefaultMlQualificationDocUrl();

// Builders keyed by the state's Type in a suite document: "ValidateTestGroup",
// "ValidateTestGroupResult", "ValidateDeviceConfiguration", "ValidateParallelTesting",
// "AddProductFeatures".
workflow::StateBuilders Builders(Options options = {});

}  // namespace qualstates
