// Validation findings: each validation run's validationResult.json merged into one finding
// tree, and the text shown to the user from it.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace testrun {
class Testrun;
}

namespace validationnotifier {

class ValidationNotifier {
 public:
  virtual ~ValidationNotifier() = default;
  // Merges the run's findings (or why it failed to run); a run with a finding gets result 1.
  virtual base::Status AddValidationResult(testrun::Testrun& run) = 0;
  virtual base::Result<std::string> GetAggregatedValidationResult() = 0;
};

std::shared_ptr<ValidationNotifier> NewValidationNotifier();

}  // namespace validationnotifier
