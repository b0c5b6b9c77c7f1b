// A killed run's sweep: what its clean-up journal names is deleted through the helpers the
// tests' own clean-up uses, in the same order, each entry leaving the journal as it goes.
#pragma once

#include <functional>
#include <memory>

#include "base/error.h"
#include "fernqual/product/provisioning.h"
#include "fernqual/program/test_context.h"
#include "nimbus/coffer.h"

namespace fernqual {

// Seams for tests; empty: the build's cloud session.
struct SweepDeps {
  std::function<base::Result<std::shared_ptr<product::ProvisioningHelperI>>(
      const UserDataConfig&, std::shared_ptr<device::CliActionsI>, Journal)>
      newProvisioning;
  std::function<base::Result<nimbus::coffer::Client>()> newCoffer;
};

// Needs the context's journal (loaded), handle, user data and registry. The journal's install
// root and scratch folder win over the user data's. Ok once the journal is empty; otherwise
// every entry left is logged with its name and the error says how many.
base::Status Sweep(TestCaseExecutionContext& ctx, const SweepDeps& deps);

}  // namespace fernqual
