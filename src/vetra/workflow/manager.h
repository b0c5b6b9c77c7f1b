// The workflow Manager: registers state machine documents under ids, subscribes to their event
// buses, and runs them state by state with Catch routing until a state ends the run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"
#include "vetra/workflow/state.h"

namespace workflow {

class Manager {
 public:
  virtual ~Manager() = default;

  // Registers a parsed definition with the bus its events go to (branches share their parent's).
  virtual void RegisterStateMachine(const std::string& id, StateMachineDefinition definition,
                                    std::shared_ptr<EventBus> eventBus) = 0;
  // Parses and validates a document; on success it can be run under `id`, with a new event
  // bus unless one is registered already.
  virtual base::Status RegisterStateMachineFromJson(const std::string& id, std::string_view json) = 0;
  // Runs the machine on the calling thread and returns one result per executed state, the last
  // being the one that ended the run. A null context runs on a fresh DefaultContext.
  virtual std::vector<ExecutionResult> StartWorkflow(const std::string& id, Context* context) = 0;
  // Subscribes to `eventFilter` events ("LOG") of a registered machine.
  virtual base::Status Subscribe(std::shared_ptr<Subscriber> subscriber, const std::string& stateMachineId,
                                 const std::string& eventFilter, bool isSync) = 0;
};

// Checks a document before the engine parses it (the JSON schema of state machine documents).
using DocumentValidator = std::function<base::Status(std::string_view json)>;

struct ManagerOptions {
  // Run first by RegisterStateMachineFromJson when set; its error is returned as it is.
  DocumentValidator validator;
};

// A manager knowing the engine's state types and `customStates`.
std::unique_ptr<Manager> NewWorkflowManager(const StateBuilders& customStates, ManagerOptions options = {});

// A manager sharing `factory` (and so its state types); used for Parallel and Map branches.
std::unique_ptr<Manager> NewWorkflowManagerWithFactory(std::shared_ptr<const StateFactory> factory);

}  // namespace workflow
