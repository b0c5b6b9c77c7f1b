// The group and test selection of a group-running state (RunTask, ValidateTestGroup): the
// state's own group or the command line's, the test ids to run, and the group look-up.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vetra/suite/types.h"
#include "vetra/workflow/event.h"

namespace workflow {
class Context;
}

namespace states {

// The group of the suite with `id`, or null.
const suite::TestGroup* FindGroup(const suite::Suite& s, const std::string& id);

struct Selection {
  std::vector<std::string> groupIds;
  // The test ids to run; absent or empty: every test case of the groups.
  std::optional<std::vector<std::string>> testIds;
};
struct SelectionError {
  std::string message;
  std::vector<workflow::LogField> fields;
};

// The state's own group, else the groups given on the command line; the state's own test ids
// when it names any (even an empty list), else those of the command line. Every group must be
// in the suite. `stateType` names the state in the error ("RunTask").
std::variant<Selection, SelectionError> SelectGroups(const workflow::Context& ctx, const suite::Suite& s,
                                                     const std::string& execId, const std::string& stateType,
                                                     const std::string& testGroup,
                                                     const std::optional<std::vector<std::string>>& testCases);

}  // namespace states
