// Shared pieces of the qualification states: decoding a state object, the plain result, and
// writing changed copies of the pool and suite back into the context.
#pragma once

#include "vetra/states/build.h"
#include "vetra/states/vars.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "vetra/qualstates/qual_states.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/state.h"

namespace device {
struct DevicePool;
}
namespace suite {
struct Suite;
}

namespace qualstates {

using states::Build;
using states::Done;
using states::SetPool;
using states::SetSuite;

// The result of a state that ends the run: End set, no Next.
inline workflow::ExecutionResult EndRun() {
  workflow::ExecutionResult r;
  r.End = true;
  return r;
}

std::shared_ptr<workflow::StateBuilder> ValidateTestGroupBuilder();
std::shared_ptr<workflow::StateBuilder> GenerateValidateTestGroupResultBuilder();
std::shared_ptr<workflow::StateBuilder> ValidateDeviceConfigurationBuilder(const Options& options);
std::shared_ptr<workflow::StateBuilder> ValidateParallelTestingBuilder();
std::shared_ptr<workflow::StateBuilder> AddProductFeaturesBuilder();

}  // namespace qualstates
