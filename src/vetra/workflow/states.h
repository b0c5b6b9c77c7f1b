// The engine's own state types: Choice (expression rules over context paths), Parallel and Map
// (one thread per branch or element), Succeed and Fail, with their builders.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vetra/workflow/state.h"

namespace workflow {

// One rule of a Choice state.
class Rule {
 public:
  virtual ~Rule() = default;
  // Whether the rule matched; an error when it could not be decided.
  virtual base::Result<bool> Execute(Context& ctx, EventBus& bus) = 0;
  virtual std::string NextState() const = 0;
};

// "{{$.specificTestGroups[0]}} != ''": each {{$path}} is replaced by the text form of the
// context's value at that path (texts in single quotes), then the expression is evaluated.
class ExpressionRule : public Rule {
 public:
  ExpressionRule(std::string expression, std::string next)
      : Expression(std::move(expression)), Next(std::move(next)) {}
  base::Result<bool> Execute(Context& ctx, EventBus& bus) override;
  std::string NextState() const override { return Next; }

  std::string Expression;
  std::string Next;
};

class ChoiceState : public State {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override;
  // Default, then each rule's Next.
  std::vector<std::string> PossibleNextStates() const override;

  std::string Type;
  std::vector<std::shared_ptr<Rule>> Choices;
  std::string Default;
  bool FallthroughOnError = false;
};

class ParallelState : public NextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override;

  std::string Type;
  std::vector<StateMachineDefinition> Branches;
  bool End = false;
  std::shared_ptr<const StateFactory> factory;
};

class MapState : public NextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override;

  std::string Type;
  std::string ForEach;   // a path into the context, or a JSON array text
  std::string Variable;  // the name each element is visible under in its branch
  StateMachineDefinition Branch;
  bool End = false;
  std::shared_ptr<const StateFactory> factory;
};

class SucceedState : public NoNextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override;
  std::string Type;
};

class FailState : public NoNextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override;
  std::string Type;
  std::string Error;
  std::string Cause;
};

std::shared_ptr<StateBuilder> ChoiceBuilder();
std::shared_ptr<StateBuilder> ParallelBuilder();
std::shared_ptr<StateBuilder> MapBuilder();
std::shared_ptr<StateBuilder> SucceedBuilder();
std::shared_ptr<StateBuilder> FailBuilder();

}  // namespace workflow
