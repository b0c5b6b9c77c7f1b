/*
 * Picks the groups and test ids a group-running state works on: the state's own group, else the
 * command line's groups, and the state's own test ids when given, else the command line's. Every
 * chosen group must exist in the suite, and a failure comes back as a message with log fields
 * instead of a selection.
 */
#include "vetra/states/selection.h"

#include "base/format.h"
#include "vetra/states/vars.h"
#include "vetra/workflow/context.h"

namespace states {

// A linear scan that returns the first group with a matching id, as a pointer into s.Groups.
const suite::TestGroup* FindGroup(const suite::Suite& s, const std::string& id) {
  for (const auto& g : s.Groups)
    if (g.Id == id) return &g;
  return nullptr;
}

std::variant<Selection, SelectionError> SelectGroups(const workflow::Context& ctx, const suite::Suite& s,
                                                     const std::string& execId, const std::string& stateType,
                                                     const std::string& testGroup,
                                                     const std::optional<std::vector<std::string>>& testCases) {
  Selection sel;
  if (!testGroup.empty()) {
    sel.groupIds = {testGroup};
  } else if (auto specific = Strings(ctx, kSpecificTestGroups)) {
    sel.groupIds = *specific;
  } else {
    return SelectionError{
        base::Sprintf("A test group was not provided in this %s state and the test runner did not provide specific "
                      "test groups through the CLI. A %s state without a test group provided is only valid if there "
                      "are specific groups provided by the test runner. Either provide a test group in the %s state "
                      "or add a Choice state which checks for specific test groups before the %s state.",
                      stateType, stateType, stateType, stateType),
        {{"executionId", execId}}};
  }
  // A present list, even an empty one, takes precedence over the command line's ids.
  sel.testIds = testCases ? testCases : Strings(ctx, kSpecificTestCases);
  // Groups are checked in order, and the first unknown one ends the call; for example {"g1",
  // "nope"} fails on "nope".
  for (const auto& g : sel.groupIds) {
    if (!FindGroup(s, g))
      return SelectionError{base::Sprintf("The groupId '%s' does not exist in suite '%s_%s'. Please provide a valid "
                                          "groupId. You may run the 'list-groups' command to view all the valid groups.",
                                          g, s.Id, s.Version),
                            {{"executionId", execId}, {"groupId", g}}};
  }
  return sel;
}

}  // namespace states
