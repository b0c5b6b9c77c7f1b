// Parsing and validation of state machine documents.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "vetra/workflow/state.h"

namespace workflow {

using base::json::Json;

namespace {

// Adapts a plain builder function to the StateBuilder interface by passing FromJson's arguments
// straight to it.
class FuncBuilder : public StateBuilder {
 public:
  explicit FuncBuilder(BuilderFunc f) : f_(std::move(f)) {}
  base::Result<std::shared_ptr<State>> FromJson(std::string_view json,
                                                const std::shared_ptr<const StateFactory>& factory) const override {
    return f_(json, factory);
  }

 private:
  BuilderFunc f_;
};

// A missing or non-array Catch member gives an empty list. Decoded entries keep their order from
// the document.
std::vector<::workflow::Catch> DecodeCatch(const Json& state) {
  std::vector<::workflow::Catch> out;
  const Json* list = base::json::FindMember(state, "Catch");
  if (!list || !list->is_array()) return out;
  for (const auto& item : *list) {
    ::workflow::Catch c;
    auto st = base::json::ObjectDecoder(item).Field("ErrorEquals", c.ErrorEquals).Field("Next", c.Next).status();
    if (!st || !item.is_object()) return {};  // a Catch that does not decode is ignored as a whole
    out.push_back(std::move(c));
  }
  return out;
}

// Catch targets first, then the state's own next states.
std::vector<std::string> WrapperNextStates(const StateWrapper& w) {
  std::vector<std::string> out;
  for (const auto& c : w.Catch)
    if (!c.Next.empty()) out.push_back(c.Next);
  for (auto& n : w.state->PossibleNextStates()) out.push_back(std::move(n));
  return out;
}

// Collects every referenced id that is not a state, together with who referenced it, and reports
// them in the order first met. Example: a missing "A" named by StartAt and then by state "B" reads
// "'A' (referenced by the start state, B)".
base::Status StateReferencesAreValid(const StateMachineDefinition& def) {
  std::vector<std::string> order;  // missing ids in the order they were first met
  std::map<std::string, std::vector<std::string>> referrers;
  auto missing = [&](const std::string& id, const std::string& by) {
    if (def.States.contains(id)) return;
    auto& list = referrers[id];
    // Only the first referrer adds the id to order, so each missing id is listed once.
    if (list.empty()) order.push_back(id);
    list.push_back(by);
  };
  missing(def.StartAt, "the start state");
  for (const auto& [id, w] : def.States)
    for (const auto& next : WrapperNextStates(w)) missing(next, id);
  if (order.empty()) return base::Ok();
  std::vector<std::string> items;
  for (const auto& id : order) items.push_back(base::Sprintf("'%s' (referenced by %s)", id, base::Join(referrers[id], ", ")));
  return base::Err(base::Sprintf("the following states don't exist: %s", base::Join(items, ", ")));
}

// Walks depth-first from the start state and reports the first cycle it meets. stack_ holds the
// current path and discovered_ holds every id already entered. So a state reached twice by
// different routes is not taken for a cycle.
class CycleFinder {
 public:
  explicit CycleFinder(const StateMachineDefinition& def) : def_(def) {}

  base::Status Visit(const std::string& id) {
    // A next state that is already on the path closes a loop. For the path A, B, C and a next
    // state B, the message reads "B -> C -> B".
    if (auto on = std::find(stack_.begin(), stack_.end(), id); on != stack_.end()) {
      std::vector<std::string> loop(on, stack_.end());
      loop.push_back(id);
      return base::Err(base::Sprintf("found potential infinite loop: %s", base::Join(loop, " -> ")));
    }
    if (discovered_.contains(id)) return base::Ok();
    discovered_.insert(id);
    stack_.push_back(id);
    // An id that is not a state has no next states, so its branch ends here.
    if (auto it = def_.States.find(id); it != def_.States.end()) {
      for (const auto& next : WrapperNextStates(it->second))
        if (auto st = Visit(next); !st) return st;
    }
    // On error this pop is skipped; that is harmless because the walk stops at the first loop and
    // Validate uses the finder only once.
    stack_.pop_back();
    return base::Ok();
  }

 private:
  const StateMachineDefinition& def_;
  std::set<std::string> discovered_;
  std::vector<std::string> stack_;
};

// Marks every state reachable from StartAt using an explicit stack, and stops early once all
// states have been reached. Whatever remains, apart from Fail, is reported in the std::set's
// sorted order.
base::Status HasUnreachableStates(const StateMachineDefinition& def) {
  std::set<std::string> left;
  for (const auto& [id, w] : def.States) left.insert(id);
  std::vector<std::string> todo{def.StartAt};
  std::set<std::string> seen;
  while (!todo.empty() && !left.empty()) {
    std::string id = std::move(todo.back());
    todo.pop_back();
    // A state reached along several routes is expanded only once, which also stops cycles from
    // looping forever.
    if (!seen.insert(id).second) continue;
    left.erase(id);
    auto it = def.States.find(id);
    if (it == def.States.end()) continue;
    for (auto& next : WrapperNextStates(it->second)) todo.push_back(std::move(next));
  }
  left.erase("Fail");  // the Fail state need not be reachable
  if (left.empty()) return base::Ok();
  return base::Err(base::Sprintf("found unreachable states: %s",
                                 base::Join(std::vector<std::string>(left.begin(), left.end()), ", ")));
}

}  // namespace

std::shared_ptr<StateBuilder> NewFuncBuilder(BuilderFunc build) { return std::make_shared<FuncBuilder>(std::move(build)); }

// Missing references are reported on their own, and the other checks are skipped. Otherwise the
// cycle and reachability findings are joined with ", " and wrapped together with the machine's
// Comment.
base::Status Validate(const StateMachineDefinition& def) {
  auto wrap = [&](const std::string& msg) {
    return base::Err(
        base::Sprintf("the following issues were found with state machine '%s': %s", def.Comment, msg));
  };
  if (auto st = StateReferencesAreValid(def); !st) return wrap(st.error().message());
  std::vector<std::string> issues;
  if (auto st = CycleFinder(def).Visit(def.StartAt); !st) issues.push_back(st.error().message());
  if (auto st = HasUnreachableStates(def); !st) issues.push_back(st.error().message());
  if (!issues.empty()) return wrap(base::Join(issues, ", "));
  return base::Ok();
}

base::Result<StateMachineDefinition> StateMachineDefinitionFromJSON(std::string_view json,
                                                                    const std::shared_ptr<const StateFactory>& factory) {
  auto doc = base::json::Parse(json);
  if (!doc) return base::Err(base::Sprintf("failed to decode StateMachineDefinition: %v", doc.error()));
  if (!doc->is_object())
    return base::Err(base::Sprintf("failed to decode StateMachineDefinition: %v",
                                   "json: cannot decode " + base::json::TypeName(*doc) + " into a state machine"));
  StateMachineDefinition def;
  // StartAt is tested for presence on the raw document, so a StartAt that is present but empty is
  // accepted here.
  bool has_start = base::json::FindMember(*doc, "StartAt") != nullptr;
  const Json* states = base::json::FindMember(*doc, "States");
  if (auto st = base::json::ObjectDecoder(*doc).Field("Comment", def.Comment).Field("StartAt", def.StartAt).status(); !st)
    return base::Err(base::Sprintf("failed to decode StateMachineDefinition: %v", st.error()));
  if (!has_start) return base::Err("field StartAt is required");
  // A missing States member gives the bare decode message, with no detail.
  if (!states) return base::Err("failed to decode StateMachineDefinition");
  if (!states->is_object())
    return base::Err(base::Sprintf("failed to decode StateMachineDefinition: %v",
                                   base::json::TypeError(*states, "States", "object").error()));

  // nlohmann keeps object members sorted by key bytes: the states are built in that order.
  for (auto it = states->begin(); it != states->end(); ++it) {
    const std::string& id = it.key();
    const Json& obj = it.value();
    std::string type;
    if (auto st = base::json::ObjectDecoder(obj).Field("Type", type).status(); !st)
      return base::Err(base::Sprintf("failed to decode state %s: %v", id, st.error()));
    // Each state's own JSON is written back to text and passed to the factory along with its Type.
    // The first factory error ends the parse and is returned unchanged.
    auto state = factory->NewState(type, base::json::Dump(obj));
    if (!state) return std::unexpected(state.error());
    StateWrapper w;
    w.state = std::move(*state);
    // Catch is decoded here rather than by the state's builder, and is stored next to the state in
    // the wrapper.
    w.Catch = DecodeCatch(obj);
    def.States.emplace(id, std::move(w));
  }
  // Validation runs only after every state is built, because the reference, cycle and reachability
  // checks all need the whole graph.
  if (auto st = Validate(def); !st) return std::unexpected(st.error());
  return def;
}

}  // namespace workflow
