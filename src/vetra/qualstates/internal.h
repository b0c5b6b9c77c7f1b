// Shared pieces of the qualification states: decoding a state object, the plain result, and
// writing changed copies of the pool and suite back into the context.
#pragma once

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

// Decodes the state object into a new S (keys match without regard to case, unknown members
// are ignored); `fill` names the record's own fields.
template <typename S, typename Fill>
base::Result<std::shared_ptr<workflow::State>> Build(std::string_view json, Fill fill) {
  auto parsed = base::json::Parse(json);
  if (!parsed) return base::Err(parsed.error());
  auto s = std::make_shared<S>();
  base::json::ObjectDecoder d(*parsed);
  d.Field("Next", s->Next);
  fill(d, *s);
  if (!d.status()) return base::Err(d.status().error());
  return std::shared_ptr<workflow::State>(s);
}

inline workflow::ExecutionResult Done(const std::string& next) {
  workflow::ExecutionResult r;
  r.Next = next;
  return r;
}

// The result of a state that ends the run: End set, no Next.
inline workflow::ExecutionResult EndRun() {
  workflow::ExecutionResult r;
  r.End = true;
  return r;
}

// Other threads may still read the records the context holds, so a state that changes the pool
// or the suite works on a copy and stores it with these (queries see the same JSON forms).
void SetPool(workflow::Context& ctx, std::shared_ptr<device::DevicePool> pool);
void SetSuite(workflow::Context& ctx, std::shared_ptr<suite::Suite> suite);

std::shared_ptr<workflow::StateBuilder> ValidateTestGroupBuilder();
std::shared_ptr<workflow::StateBuilder> GenerateValidateTestGroupResultBuilder();
std::shared_ptr<workflow::StateBuilder> ValidateDeviceConfigurationBuilder(const Options& options);
std::shared_ptr<workflow::StateBuilder> ValidateParallelTestingBuilder();
std::shared_ptr<workflow::StateBuilder> AddProductFeaturesBuilder();

}  // namespace qualstates
