/*
 * Implements the state factory and the workflow manager behind Manager. Factory looks up a builder
 * by type name and passes itself to that builder, so builders that parse nested branches can
 * create states from the same set of types. WorkflowManager holds the parsed definitions and one
 * event bus per id, both guarded by a single mutex. StartWorkflow copies the definition and bus
 * out under that lock, then runs states on the calling thread. It follows each result's Next, or a
 * matching Catch target, until a state fails or ends without a caught error. NewStateFactory lays
 * custom builders over the engine's own.
 */
#include "vetra/workflow/manager.h"

#include <map>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "vetra/workflow/states.h"

namespace workflow {

namespace {

// shared_from_this needs the Factory to be owned by a shared_ptr; NewStateFactory creates it with
// make_shared for that reason.
class Factory : public StateFactory, public std::enable_shared_from_this<Factory> {
 public:
  explicit Factory(StateBuilders builders) : stateBuilders_(std::move(builders)) {}

  base::Result<std::shared_ptr<State>> NewState(const std::string& type, std::string_view json) const override {
    auto it = stateBuilders_.find(type);
    // A registered but null builder is reported the same way as a missing type.
    if (it == stateBuilders_.end() || !it->second)
      return base::Err(base::Sprintf("could not find builder for the state: %s", type));
    return it->second->FromJson(json, shared_from_this());
  }

  const StateBuilders& Builders() const override { return stateBuilders_; }

 private:
  StateBuilders stateBuilders_;
};

class WorkflowManager : public Manager {
 public:
  WorkflowManager(std::shared_ptr<const StateFactory> factory, ManagerOptions options)
      : stateFactory_(std::move(factory)), options_(std::move(options)) {}

  // Replaces both the definition and the bus for the id, so any subscriptions on an earlier bus
  // under this id no longer receive events.
  void RegisterStateMachine(const std::string& id, StateMachineDefinition definition,
                            std::shared_ptr<EventBus> eventBus) override {
    std::lock_guard lock(lock_);
    stateMachines_[id] = std::move(definition);
    smEventBuses_[id] = std::move(eventBus);
  }

  // The validator runs before the lock is taken; if it fails, the earlier registration under the
  // id stays as it was.
  base::Status RegisterStateMachineFromJson(const std::string& id, std::string_view json) override {
    if (options_.validator) {
      if (auto st = options_.validator(json); !st) return st;
    }
    std::lock_guard lock(lock_);
    // Parsing happens under the lock, so concurrent registrations are parsed one at a time.
    auto def = StateMachineDefinitionFromJSON(json, stateFactory_);
    if (!def) return std::unexpected(def.error());
    stateMachines_[id] = std::move(*def);
    // operator[] inserts a null entry when the id is new; an existing bus is kept, so
    // subscriptions made before a re-registration keep working.
    if (!smEventBuses_[id]) smEventBuses_[id] = NewLocalEventBus();
    return base::Ok();
  }

  std::vector<ExecutionResult> StartWorkflow(const std::string& id, Context* context) override {
    // A copy (states are shared, not copied), so registering again under the id cannot pull
    // the definition from under a running machine.
    std::optional<StateMachineDefinition> def;
    std::shared_ptr<EventBus> bus;
    {
      std::lock_guard lock(lock_);
      if (auto it = stateMachines_.find(id); it != stateMachines_.end()) def = it->second;
      if (auto it = smEventBuses_.find(id); it != smEventBuses_.end()) bus = it->second;
    }
    std::vector<ExecutionResult> results;
    // An unknown id yields a single result that carries the id as TaskId and a Fail message, with
    // zero duration.
    if (!def) {
      ExecutionResult r;
      r.TaskId = id;
      r.End = true;
      r.Fail = base::Sprintf("state machine %s is not registered", id);
      r.TimeStart = r.TimeFinished = base::Clock::now();
      results.push_back(std::move(r));
      return results;
    }
    // A bus can be null when it was registered through RegisterStateMachine with a null pointer.
    if (!bus) bus = NewLocalEventBus();
    DefaultContext fresh;
    // The fresh context lives only for this call, so its values are lost when the run returns.
    Context& ctx = context ? *context : fresh;

    std::string current = def->StartAt;
    while (true) {
      auto start = base::Clock::now();
      auto it = def->States.find(current);
      if (it == def->States.end()) {
        // Validation keeps this from happening with the engine's states; a state that names
        // its next state at run time could still get it wrong.
        ExecutionResult r;
        r.TaskId = current;
        r.End = true;
        r.Fail = base::Sprintf("state %s does not exist", current);
        r.TimeStart = start;
        r.TimeFinished = base::Clock::now();
        results.push_back(std::move(r));
        break;
      }
      const StateWrapper& w = it->second;
      ExecutionResult r = w.state->Execute(ctx, *bus);
      bool end = r.End;
      bool caught = false;
      if (!r.Error.empty()) {
        bool decided = false;
        // Entries are checked in order, and within each entry its names are checked in order; the
        // first exact match decides. For Catch [{E1}, {E1, Next: Handle}] and Error E1, the first
        // entry decides without a Next, so the error stays uncaught and the run follows r.Next.
        for (const auto& c : w.Catch) {
          for (const auto& name : c.ErrorEquals) {
            if (name != r.Error) continue;
            // A matching entry without Next ends the search as if nothing had matched.
            if (!c.Next.empty()) {
              r.Next = c.Next;
              caught = true;
            }
            decided = true;
            break;
          }
          if (decided) break;
        }
      }
      r.TaskId = current;
      r.TimeStart = start;
      r.TimeFinished = base::Clock::now();
      // Next and Fail are read before the move into results, because r cannot be used after it.
      std::string next = r.Next;
      bool fail = !r.Fail.empty();
      results.push_back(std::move(r));
      // A Fail stops the run even when the error was caught.
      if (fail) break;
      // A caught error overrides End, so an ending state still goes on to its Catch target. An
      // uncaught error on a state that does not end simply follows Next.
      if (!caught && end) break;
      current = next;
    }
    return results;
  }

  base::Status Subscribe(std::shared_ptr<Subscriber> subscriber, const std::string& stateMachineId,
                         const std::string& eventFilter, bool isSync) override {
    std::lock_guard lock(lock_);
    auto it = smEventBuses_.find(stateMachineId);
    if (it == smEventBuses_.end() || !it->second)
      return base::Err(base::Sprintf("no event bus for state machine %s: register it first", stateMachineId));
    return it->second->Subscribe(eventFilter, std::move(subscriber), isSync);
  }

 private:
  std::map<std::string, StateMachineDefinition> stateMachines_;
  std::shared_ptr<const StateFactory> stateFactory_;
  std::map<std::string, std::shared_ptr<EventBus>> smEventBuses_;
  std::mutex lock_;
  ManagerOptions options_;
};

}  // namespace

// Any custom entry with an engine type name overwrites the engine builder. There is no engine Task
// builder, so Task states exist only through customStates.
std::shared_ptr<const StateFactory> NewStateFactory(const StateBuilders& customStates) {
  StateBuilders builders{
      {"Choice", ChoiceBuilder()}, {"Parallel", ParallelBuilder()}, {"Succeed", SucceedBuilder()},
      {"Fail", FailBuilder()},     {"Map", MapBuilder()},
  };
  for (const auto& [type, b] : customStates) builders[type] = b;
  return std::make_shared<Factory>(std::move(builders));
}

std::unique_ptr<Manager> NewWorkflowManager(const StateBuilders& customStates, ManagerOptions options) {
  return std::make_unique<WorkflowManager>(NewStateFactory(customStates), std::move(options));
}

// Gets default options, so these managers, which run the branches, have no document validator.
std::unique_ptr<Manager> NewWorkflowManagerWithFactory(std::shared_ptr<const StateFactory> factory) {
  return std::make_unique<WorkflowManager>(std::move(factory), ManagerOptions{});
}

}  // namespace workflow
