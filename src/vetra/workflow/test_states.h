// A "Task" state type for the engine's tests: reports the Next, End and Error members of its
// object and hands its Name to a hook that can change the result or do work.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "vetra/workflow/context.h"
#include "vetra/workflow/event.h"
#include "vetra/workflow/state.h"

namespace workflow::testing {

using TaskHook = std::function<void(const std::string& name, Context& ctx, EventBus& bus, ExecutionResult& r)>;

class TaskState : public NextState {
 public:
  ExecutionResult Execute(Context& ctx, EventBus& bus) override {
    ExecutionResult r;
    r.Next = Next;
    r.End = End;
    r.Error = Error;
    if (hook && *hook) (*hook)(Name, ctx, bus, r);
    return r;
  }

  std::string Name, Error;
  bool End = false;
  const TaskHook* hook = nullptr;
};

// Builders with "Task" bound to `hook`, which must outlive the manager.
// `built` (optional) records the names of the tasks in the order they are built.
inline StateBuilders TaskBuilders(const TaskHook* hook, std::vector<std::string>* built = nullptr) {
  return {{"Task", NewFuncBuilder([hook, built](std::string_view text, const std::shared_ptr<const StateFactory>&)
                                      -> base::Result<std::shared_ptr<State>> {
             auto j = base::json::Parse(text);
             if (!j) return std::unexpected(j.error());
             auto s = std::make_shared<TaskState>();
             auto st = base::json::ObjectDecoder(*j)
                           .Field("Name", s->Name)
                           .Field("Next", s->Next)
                           .Field("End", s->End)
                           .Field("Error", s->Error)
                           .status();
             if (!st) return std::unexpected(st.error());
             s->hook = hook;
             if (built) built->push_back(s->Name);
             return s;
           })}};
}

}  // namespace workflow::testing
