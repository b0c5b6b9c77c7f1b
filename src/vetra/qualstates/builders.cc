/*
 * Maps each state type name to its builder, so a workflow definition can name a state and get one
 * built. Empty documentation links in the options are replaced with the build-time defaults before
 * the device configuration builder receives them.
 */
#include <nlohmann/json.hpp>

#include "vetra/device/types.h"
#include "vetra/qualstates/doc_urls.h"
#include "vetra/qualstates/internal.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"

namespace qualstates {

std::string DefaultDeviceConfigurationDocUrl() { return VETRA_DEVICE_CONFIG_DOC_URL; }
std::string DefaultMlQualificationDocUrl() { return VETRA_ML_QUALIFICATION_DOC_URL; }

workflow::StateBuilders Builders(Options options) {
  // Options arrives by value, so filling in the defaults here never changes the caller's copy; a
  // link the caller set, even a short one, is kept as given.
  if (options.deviceConfigurationDocUrl.empty()) options.deviceConfigurationDocUrl = DefaultDeviceConfigurationDocUrl();
  if (options.mlQualificationDocUrl.empty()) options.mlQualificationDocUrl = DefaultMlQualificationDocUrl();
  return {
      {"ValidateTestGroup", ValidateTestGroupBuilder()},
      {"ValidateTestGroupResult", GenerateValidateTestGroupResultBuilder()},
      {"ValidateDeviceConfiguration", ValidateDeviceConfigurationBuilder(options)},
      {"ValidateParallelTesting", ValidateParallelTestingBuilder()},
      {"AddProductFeatures", AddProductFeaturesBuilder()},
  };
}

}  // namespace qualstates
