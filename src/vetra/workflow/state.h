// States and state machine definitions: the State interface every state type implements, the
// builders that make states from their JSON objects, and parsing and validation of documents.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace workflow {

class Context;
class EventBus;

// The outcome of one state execution.
struct ExecutionResult {
  std::string TaskId;  // the state that ran; set by the run loop
  std::string Next;    // the state to run next
  std::map<std::string, std::string> Output;
  bool End = false;   // the run ends after this state unless a Catch matches
  std::string Error;  // an error name that Catch rules match; empty for none
  std::vector<std::vector<ExecutionResult>> Results;  // one list per Parallel branch or Map element
  base::Clock::time_point TimeStart, TimeFinished;     // set by the run loop
  std::string Fail;                                    // non-empty stops the run at once
};

class State {
 public:
  virtual ~State() = default;
  // Never throws for a failure of the work itself: that is reported in Error or Fail.
  virtual ExecutionResult Execute(Context& ctx, EventBus& bus) = 0;
  // Every state id this state can lead to; used only by validation.
  virtual std::vector<std::string> PossibleNextStates() const = 0;
};

// Base of states that go on to one `Next` state.
class NextState : public State {
 public:
  std::vector<std::string> PossibleNextStates() const override { return {Next}; }
  std::string Next;
};

// Base of states that end the run.
class NoNextState : public State {
 public:
  std::vector<std::string> PossibleNextStates() const override { return {}; }
};

class StateFactory;

class StateBuilder {
 public:
  virtual ~StateBuilder() = default;
  // `json` is the state object as JSON text; `factory` builds nested states (branches).
  virtual base::Result<std::shared_ptr<State>> FromJson(std::string_view json,
                                                        const std::shared_ptr<const StateFactory>& factory) const = 0;
};

using BuilderFunc = std::function<base::Result<std::shared_ptr<State>>(
    std::string_view json, const std::shared_ptr<const StateFactory>& factory)>;
// A builder made of a function, for state types that need nothing more.
std::shared_ptr<StateBuilder> NewFuncBuilder(BuilderFunc build);

// State types by their `Type` name.
using StateBuilders = std::map<std::string, std::shared_ptr<StateBuilder>>;

class StateFactory {
 public:
  virtual ~StateFactory() = default;
  // "could not find builder for the state: %s" for a type without a builder.
  virtual base::Result<std::shared_ptr<State>> NewState(const std::string& type, std::string_view json) const = 0;
  virtual const StateBuilders& Builders() const = 0;
};

// The engine's Choice, Parallel, Map, Succeed and Fail builders, then `customStates` (which
// replace an engine builder of the same name).
std::shared_ptr<const StateFactory> NewStateFactory(const StateBuilders& customStates);

struct Catch {
  std::vector<std::string> ErrorEquals;
  std::string Next;
};

struct StateWrapper {
  std::shared_ptr<State> state;
  std::vector<::workflow::Catch> Catch;
};

struct StateMachineDefinition {
  std::string Comment;
  std::string StartAt;
  std::map<std::string, StateWrapper> States;
};

// Parses one document (states in sorted id order) and validates it.
base::Result<StateMachineDefinition> StateMachineDefinitionFromJSON(std::string_view json,
                                                                    const std::shared_ptr<const StateFactory>& factory);

// Missing references, cycles (Catch edges included) and unreachable states.
base::Status Validate(const StateMachineDefinition& def);

}  // namespace workflow
