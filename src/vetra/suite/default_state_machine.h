// The workflow a suite gets when it brings no state_machine.json: run the selected groups,
// or every group in parallel, then write the reports.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/suite/types.h"

namespace suite {

// The document as 4-space indented JSON. Built as a tree, so no group id can change its
// structure.
base::Result<std::string> NewDefaultStateMachine(const std::vector<TestGroup>& groups);
// Writes default_state_machine.json into `dir` (mode 0755, replacing an existing file).
base::Status SaveStateMachineToFile(const std::string& stateMachineJson, const std::string& dir);

}  // namespace suite
