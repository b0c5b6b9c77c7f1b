/*
 * Rejects, before the long deployment wait, a user-set CLI version that the deployed CLI
 * component's version does not contain. The error names both versions and says how to fix the user
 * data.
 */
#include "base/format.h"
#include "base/strings.h"
#include "fernqual/testcases/component_tests.h"

namespace fernqual::testcases {

base::Status CheckCliVersionBeforeWait(const product::ProvisionedResources& provisioned,
                                       const std::string& userCliVersion) {
  // An empty version accepts whatever runs; the wait finds a version that the deployed one holds.
  if (userCliVersion.empty()) return base::Ok();
  for (const auto& c : provisioned.CliDeploymentComponents) {
    // Only the first entry named for the CLI component decides; if no such entry is listed, the
    // check passes.
    if (c.ComponentName.value_or("") != product::kCliComponent) continue;
    const std::string deployed = c.ComponentVersion.value_or("");
    // A substring match: "2.4" accepts a deployed "2.4.0".
    if (base::Contains(deployed, userCliVersion)) return base::Ok();
    return base::Err(base::Sprintf(
        "FernleafCliVersion %q in the user data does not match the runtime version %q of FernleafNucleusZip: "
        "this build deploys %v at %q, so waiting for %q could only time out. Set \"FernleafCliVersion\" in the "
        "user data to %q, or leave it empty",
        userCliVersion, provisioned.NucleusVersion, product::kCliComponent, deployed, userCliVersion, deployed));
  }
  return base::Ok();
}

}  // namespace fernqual::testcases
