/*
 * Builds the default suite workflow as a JSON tree and writes it to a folder. A Choice state at
 * START sends the run to a single RunTask when a specific group is given, and otherwise to a
 * Parallel state that holds one branch per group. Both paths go on to the Report state. RunTask
 * and Report states route their caught errors to Fail.
 */
#include "vetra/suite/default_state_machine.h"

#include <sys/stat.h>

#include "base/file.h"
#include "base/json.h"
#include "base/path.h"

namespace suite {

using base::json::OrderedJson;

namespace {

// A one-entry Catch list that moves the named error to the `next` state.
OrderedJson CatchTo(const char* error, const char* next) {
  return OrderedJson::array({OrderedJson{{"ErrorEquals", OrderedJson::array({error})}, {"Next", next}}});
}

// The "GroupWithChoice" branch of one group.
OrderedJson GroupBranch(const std::string& g) {
  // Each branch is its own small machine: state <g>_RUN runs the group and stores its result under
  // <g>_RESULT, so group "A" gives A_RUN and A_RESULT.
  OrderedJson run{{"Type", "RunTask"},
                  {"TestGroup", g},
                  {"ResultVar", g + "_RESULT"},
                  {"Next", "Succeed"},
                  {"Catch", CatchTo("RunTaskError", "Fail")}};
  OrderedJson states = OrderedJson::object();
  states[g + "_RUN"] = std::move(run);
  states["Succeed"] = {{"Type", "Succeed"}};
  states["Fail"] = {{"Type", "Fail"}};
  return OrderedJson{{"Comment", "Runs " + g}, {"StartAt", g + "_RUN"}, {"States", std::move(states)}};
}

}  // namespace

base::Result<std::string> NewDefaultStateMachine(const std::vector<TestGroup>& groups) {
  OrderedJson branches = OrderedJson::array();
  // An empty group list yields an empty Branches array, and the document is still produced.
  for (const auto& g : groups) branches.push_back(GroupBranch(g.Id));
  OrderedJson states = OrderedJson::object();
  // The specific path is chosen when the first entry of specificTestGroups is not empty.
  states["START"] = {{"Type", "Choice"},
                     {"Choices", OrderedJson::array({OrderedJson{{"Expression", "{{$.specificTestGroups[0]}} != ''"},
                                                                 {"Next", "RUN_SPECIFIC_TESTS"}}})},
                     {"Default", "RUN_ALL_TESTS"},
                     {"FallthroughOnError", true}};
  states["RUN_ALL_TESTS"] = {{"Type", "Parallel"}, {"Next", "GENERATE_REPORT"}, {"Branches", std::move(branches)}};
  states["RUN_SPECIFIC_TESTS"] = {
      {"Type", "RunTask"}, {"Next", "GENERATE_REPORT"}, {"Catch", CatchTo("RunTaskError", "Fail")}};
  states["GENERATE_REPORT"] = {{"Type", "Report"}, {"Next", "Succeed"}, {"Catch", CatchTo("ReportError", "Fail")}};
  states["Succeed"] = {{"Type", "Succeed"}};
  states["Fail"] = {{"Type", "Fail"}};
  OrderedJson doc{{"Comment", "Default State Machine"}, {"StartAt", "START"}, {"States", std::move(states)}};
  return base::json::Dump(doc, 4);
}

base::Status SaveStateMachineToFile(const std::string& stateMachineJson, const std::string& dir) {
  std::string path = base::path::Join(dir, "default_state_machine.json");
  if (auto s = base::file::WriteFile(path, stateMachineJson, 0755); !s) return s;
  ::chmod(path.c_str(), 0755);
  return base::Ok();
}

}  // namespace suite
