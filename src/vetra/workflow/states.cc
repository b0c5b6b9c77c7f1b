/*
 * Implements the engine's built-in states and the builders that create them from their JSON
 * objects. Choice evaluates its rules in order, filling each {{path}} placeholder from the context
 * before parsing the expression. Parallel and Map each build a private manager from the stored
 * factory, register their branch definitions under fresh UUIDs, and hand the runs to
 * RunConcurrently. RunConcurrently starts one thread per run and blocks until every started thread
 * has finished. Succeed and Fail only end the run, and Fail carries its Error name so Catch rules
 * can match it.
 */
#include "vetra/workflow/states.h"

#include <exception>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/queue.h"
#include "base/strings.h"
#include "jsonpath/expression.h"
#include "platform/thread.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"
#include "vetra/workflow/manager.h"

namespace workflow {

using base::json::Json;

namespace {

// Log level used for every diagnostic a Choice rule publishes.
constexpr const char* kDebug = "DEBUG";

// Runs each (machine id, context) on a thread of its own and returns the result lists in the
// order the runs finish. Returns only when every run has finished; a panic in a branch is
// raised again here, on the caller's thread, once all the others are done.
std::vector<std::vector<ExecutionResult>> RunConcurrently(Manager& mgr,
                                                          const std::vector<std::pair<std::string, Context*>>& runs,
                                                          std::string* start_error) {
  // Every thread puts exactly one list here, so the caller can take once per started thread. The
  // lists arrive in the order the runs finish, not in the order of `runs`.
  base::BlockingQueue<std::vector<ExecutionResult>> done;
  std::mutex mu;
  // Keeps only the first exception thrown by any branch; `mu` guards it because several threads
  // can throw at once.
  std::exception_ptr failure;
  std::vector<std::thread> threads;
  threads.reserve(runs.size());
  for (const auto& [id, ctx] : runs) {
    try {
      // Copies id and ctx into the lambda, because the thread can outlive this loop iteration. The
      // references it captures stay valid because this function joins every thread before it
      // returns.
      threads.push_back(platform::StartThread("parallel-branch", [&mgr, &done, &mu, &failure, id = id, ctx = ctx] {
        std::vector<ExecutionResult> results;
        try {
          results = mgr.StartWorkflow(id, ctx);
        } catch (...) {
          std::lock_guard lock(mu);
          if (!failure) failure = std::current_exception();
        }
        // Runs even after an exception (with an empty list), so the Take count below still matches
        // the number of started threads.
        done.Put(std::move(results));
      }));
    } catch (const std::system_error& e) {
      *start_error = base::Sprintf("could not start a branch: %s", e.what());
      // Stops starting new runs, but threads already started are still drained and joined below.
      // Their results are returned alongside the error.
      break;
    }
  }
  std::vector<std::vector<ExecutionResult>> out;
  out.reserve(threads.size());
  // threads.size() counts only the threads that actually started, so this never waits for a run
  // that was never launched.
  for (size_t i = 0; i < threads.size(); ++i) out.push_back(done.Take());
  for (auto& t : threads) t.join();
  // Rethrown only after all joins, so no thread is left running while the exception propagates.
  if (failure) std::rethrow_exception(failure);
  return out;
}

// A bus handle for branch registration that does not own the parent's bus, which outlives
// the branches because the parent state waits for them.
std::shared_ptr<EventBus> Borrow(EventBus& bus) { return std::shared_ptr<EventBus>(std::shared_ptr<EventBus>(), &bus); }

// Passes the parse error through unchanged, so every builder reports JSON syntax errors the same
// way.
base::Result<Json> ParseState(std::string_view json) {
  auto j = base::json::Parse(json);
  if (!j) return std::unexpected(j.error());
  return j;
}

}  // namespace

// ---- Choice ----

base::Result<bool> ExpressionRule::Execute(Context& ctx, EventBus& bus) {
  // Go-style %v of the rule record, as the log subscriber prints it.
  const std::string rule_text = "{" + Expression + " " + Next + "}";
  // Works on a copy, so the stored Expression keeps its placeholders for the next execution.
  std::string expr = Expression;
  for (const auto& [whole, path] : FindPathPlaceholders(Expression)) {
    auto value = ctx.Query(path);
    // A failed query and a failed conversion to text both end up as the same kind of error here.
    base::Result<std::string> text = value ? ctx.ConvertToString(*value) : std::unexpected(value.error());
    if (!text) {
      PublishLog(bus, kDebug,
                 base::Sprintf("invalid jsonpath query choice state: %v", std::vector<std::string>{whole, path}),
                 {{"ExpressionRule", rule_text}, {"Error", text.error()}});
      return std::unexpected(text.error());
    }
    // Text values are quoted so the expression parser sees them as literals. For example, with $.a
    // = "x", "{{$.a}} != ''" becomes "'x' != ''", while a number 3 is inserted bare as 3.
    std::string replacement = value->kind() == Value::Kind::kString ? "'" + *text + "'" : *text;
    // Replaces every occurrence of the same placeholder at once.
    expr = base::ReplaceAll(expr, whole, replacement);
  }

  auto parsed = jsonpath::Expression::Parse(expr);
  if (!parsed) {
    PublishLog(bus, kDebug, base::Sprintf("invalid expression on choice state: %s", expr),
               {{"ExpressionRule", rule_text}});
    return std::unexpected(parsed.error());
  }
  // An evaluation error or a non-boolean result is logged and counted as a plain non-match
  // (false), not an error. So FallthroughOnError only affects placeholder and parse errors.
  auto result = parsed->Evaluate();
  if (!result) {
    PublishLog(bus, kDebug, result.error().message(), {{"ExpressionRule", rule_text}});
    return false;
  }
  if (result->kind() != jsonpath::ExprValue::Kind::kBool) {
    PublishLog(bus, kDebug, base::Sprintf("Expression in choice state is not a boolean expression: %s", expr),
               {{"Expression", Expression}, {"Result", result->Text()}});
    return false;
  }
  return result->boolean();
}

ExecutionResult ChoiceState::Execute(Context& ctx, EventBus& bus) {
  ExecutionResult r;
  // Rules are tried in declaration order, and the first one that matches wins.
  for (const auto& rule : Choices) {
    auto matched = rule->Execute(ctx, bus);
    if (!matched) {
      // With FallthroughOnError set, a rule that could not be decided is skipped as if it had not
      // matched. Otherwise its error message stops the run through Fail.
      if (FallthroughOnError) continue;
      r.Fail = matched.error().message();
      return r;
    }
    if (*matched) {
      r.Next = rule->NextState();
      return r;
    }
  }
  // Reached when no rule matched, including when every rule was skipped.
  r.Next = Default;
  return r;
}

std::vector<std::string> ChoiceState::PossibleNextStates() const {
  // Default comes first, followed by each rule's Next in rule order; duplicates are kept.
  std::vector<std::string> out{Default};
  for (const auto& rule : Choices) out.push_back(rule->NextState());
  return out;
}

// ---- Parallel and Map ----

ExecutionResult ParallelState::Execute(Context& ctx, EventBus& bus) {
  // Each execution gets a fresh manager, so branch registrations never collide with those of other
  // executions.
  auto mgr = NewWorkflowManagerWithFactory(factory);
  std::vector<std::pair<std::string, Context*>> runs;
  for (const auto& branch : Branches) {
    std::string id = base::NewUuidV4();
    mgr->RegisterStateMachine(id, branch, Borrow(bus));
    // All branches share the parent context itself, not copies of it.
    runs.emplace_back(std::move(id), &ctx);
  }
  ExecutionResult r;
  r.End = End;
  r.Next = Next;
  std::string start_error;
  r.Results = RunConcurrently(*mgr, runs, &start_error);
  // Results of the branches that did start are kept in r, but the start error overrides any branch
  // outcome.
  if (!start_error.empty()) {
    r.Fail = start_error;
    return r;
  }
  // The first branch (in finishing order) that ended on an error or a failure decides.
  for (const auto& list : r.Results) {
    // A branch that produced no results is never treated as failed.
    if (list.empty()) continue;
    const ExecutionResult& last = list.back();
    if (!last.Error.empty() || !last.Fail.empty()) {
      // Both fields are copied from the first branch that failed, so a branch that set only Error
      // leaves Fail empty, and Catch rules can still match it.
      r.Fail = last.Fail;
      r.Error = last.Error;
      break;
    }
  }
  return r;
}

ExecutionResult MapState::Execute(Context& ctx, EventBus& bus) {
  auto mgr = NewWorkflowManagerWithFactory(factory);
  std::string id = base::NewUuidV4();
  // One registration serves every element; each element differs only in its context view.
  mgr->RegisterStateMachine(id, Branch, Borrow(bus));

  ExecutionResult r;
  r.End = End;
  r.Next = Next;
  std::vector<Value> items;
  // ForEach is first tried as a context path. Only when that does not yield an array is it parsed
  // as literal JSON, so the text "[1,2]" gives two runs, binding Variable to 1 and then to 2.
  auto queried = ctx.Query(ForEach);
  if (queried && queried->AsJson() && queried->AsJson()->is_array()) {
    for (const auto& item : *queried->AsJson()) items.push_back(Value::FromJson(item));
  } else if (auto literal = base::json::Parse(ForEach); literal && literal->is_array()) {
    for (const auto& item : *literal) items.push_back(Value::FromJson(item));
  } else {
    r.Error = "expression does nor evaluate to an array";
    return r;
  }

  // The views own the contexts behind the raw pointers in `runs`. They must live until
  // RunConcurrently returns, which it does only after every run has finished.
  std::vector<std::unique_ptr<Context>> views;
  std::vector<std::pair<std::string, Context*>> runs;
  for (auto& item : items) {
    views.push_back(NewWrapperContext(ctx, Variable, std::move(item)));
    runs.emplace_back(id, views.back().get());
  }
  std::string start_error;
  r.Results = RunConcurrently(*mgr, runs, &start_error);
  // Element results are only collected. An element's Error or Fail is not lifted into r; only a
  // start error is.
  if (!start_error.empty()) r.Fail = start_error;
  return r;
}

// ---- Succeed and Fail ----

ExecutionResult SucceedState::Execute(Context&, EventBus&) {
  ExecutionResult r;
  r.End = true;
  return r;
}

ExecutionResult FailState::Execute(Context&, EventBus&) {
  ExecutionResult r;
  r.End = true;
  r.Error = Error;
  return r;
}

// ---- builders ----

std::shared_ptr<StateBuilder> ChoiceBuilder() {
  return NewFuncBuilder([](std::string_view json, const std::shared_ptr<const StateFactory>&)
                            -> base::Result<std::shared_ptr<State>> {
    auto j = ParseState(json);
    if (!j) return std::unexpected(j.error());
    auto s = std::make_shared<ChoiceState>();
    auto st = base::json::ObjectDecoder(*j)
                  .Field("Type", s->Type)
                  .Field("Default", s->Default)
                  .Field("FallthroughOnError", s->FallthroughOnError)
                  .status();
    if (!st) return std::unexpected(st.error());
    // Choices is optional, so a Choice state without it always goes to Default.
    if (const Json* choices = base::json::FindMember(*j, "Choices")) {
      if (!choices->is_array()) return std::unexpected(base::json::TypeError(*choices, "Choices", "array").error());
      for (const auto& c : *choices) {
        // Checks that Expression is present before decoding, so a rule without one fails with this
        // message rather than a decoder error.
        if (!base::json::FindMember(c, "Expression")) return base::Err("invalid rule in the choice state");
        std::string expression, next;
        auto rs = base::json::ObjectDecoder(c).Field("Expression", expression).Field("Next", next).status();
        if (!rs) return std::unexpected(rs.error());
        s->Choices.push_back(std::make_shared<ExpressionRule>(std::move(expression), std::move(next)));
      }
    }
    return s;
  });
}

std::shared_ptr<StateBuilder> ParallelBuilder() {
  return NewFuncBuilder([](std::string_view json, const std::shared_ptr<const StateFactory>& factory)
                            -> base::Result<std::shared_ptr<State>> {
    auto j = ParseState(json);
    if (!j) return std::unexpected(j.error());
    auto s = std::make_shared<ParallelState>();
    auto st = base::json::ObjectDecoder(*j).Field("Type", s->Type).Field("Next", s->Next).Field("End", s->End).status();
    if (!st) return std::unexpected(st.error());
    if (const Json* branches = base::json::FindMember(*j, "Branches")) {
      if (!branches->is_array()) return std::unexpected(base::json::TypeError(*branches, "Branches", "array").error());
      for (const auto& b : *branches) {
        // Each branch is a complete state machine and is validated as one.
        auto def = StateMachineDefinitionFromJSON(base::json::Dump(b), factory);
        if (!def) return std::unexpected(def.error());
        s->Branches.push_back(std::move(*def));
      }
    }
    // Stored so Execute can build a manager that knows the same state types, including custom
    // ones.
    s->factory = factory;
    return s;
  });
}

std::shared_ptr<StateBuilder> MapBuilder() {
  return NewFuncBuilder([](std::string_view json, const std::shared_ptr<const StateFactory>& factory)
                            -> base::Result<std::shared_ptr<State>> {
    auto j = ParseState(json);
    if (!j) return std::unexpected(j.error());
    auto s = std::make_shared<MapState>();
    auto st = base::json::ObjectDecoder(*j)
                  .Field("Type", s->Type)
                  .Field("Next", s->Next)
                  .Field("End", s->End)
                  .Field("Variable", s->Variable)
                  .Field("ForEach", s->ForEach)
                  .status();
    if (!st) return std::unexpected(st.error());
    const Json* branch = base::json::FindMember(*j, "Branch");
    // Unlike Parallel's Branches, Branch is required here.
    if (!branch) return base::Err("map state must have a branch defined");
    auto def = StateMachineDefinitionFromJSON(base::json::Dump(*branch), factory);
    // Any parse or validation error in the branch is replaced by this generic message.
    if (!def) return base::Err("map branch definition is incorrect");
    s->Branch = std::move(*def);
    s->factory = factory;
    return s;
  });
}

std::shared_ptr<StateBuilder> SucceedBuilder() {
  return NewFuncBuilder([](std::string_view json, const std::shared_ptr<const StateFactory>&)
                            -> base::Result<std::shared_ptr<State>> {
    auto j = ParseState(json);
    if (!j) return std::unexpected(j.error());
    auto s = std::make_shared<SucceedState>();
    // Only Type is decoded; any other member of the object is not read.
    if (auto st = base::json::ObjectDecoder(*j).Field("Type", s->Type).status(); !st)
      return std::unexpected(st.error());
    return s;
  });
}

std::shared_ptr<StateBuilder> FailBuilder() {
  return NewFuncBuilder([](std::string_view json, const std::shared_ptr<const StateFactory>&)
                            -> base::Result<std::shared_ptr<State>> {
    auto j = ParseState(json);
    if (!j) return std::unexpected(j.error());
    auto s = std::make_shared<FailState>();
    auto st =
        base::json::ObjectDecoder(*j).Field("Type", s->Type).Field("Error", s->Error).Field("Cause", s->Cause).status();
    if (!st) return std::unexpected(st.error());
    return s;
  });
}

}  // namespace workflow
