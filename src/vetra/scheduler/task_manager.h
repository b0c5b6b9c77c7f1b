// The task registry: suite tasks by id, so that an early exit can cancel every running task.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "vetra/scheduler/task.h"

namespace task {

class TaskManager {
 public:
  virtual ~TaskManager() = default;
  // Cancels every task at once; their errors joined by "\n".
  virtual base::Status CancelTasks(std::chrono::nanoseconds timeout) = 0;
  // Waits up to `timeout` until every task has recorded all its runs; false if one has not.
  virtual bool WaitForRecordedRuns(std::chrono::nanoseconds timeout) = 0;
  // Stores the task under its id, replacing an earlier one.
  virtual void PutTask(std::shared_ptr<Task> task) = 0;
  // "taskId not exist" when unknown.
  virtual base::Result<std::shared_ptr<Task>> SearchTask(const std::string& taskId) = 0;
};

std::shared_ptr<TaskManager> NewTaskManager();

}  // namespace task
