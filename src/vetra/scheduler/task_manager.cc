/*
 * Keeps suite tasks in a mutex-guarded map keyed by task id. PutTask replaces any task already
 * stored under the same id, and SearchTask returns the stored pointer or an error. CancelTasks
 * cancels every stored task on its own thread. WaitForRecordedRuns polls each task until it
 * reports all its runs recorded, or until one shared deadline passes.
 */
#include "vetra/scheduler/task_manager.h"

#include <map>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/strings.h"
#include "platform/thread.h"

namespace task {

namespace {

class taskMgr : public TaskManager {
 public:
  // Each thread writes only its own slot of `results`, so the threads need no other
  // synchronisation, and the slots are read only after every join. Every task gets the full
  // `timeout` at the same time, so the call lasts about one timeout rather than their sum. lock_
  // stays held until every cancellation returns, so PutTask and SearchTask wait meanwhile. With
  // two failures "x" and "y" the error text is "x\ny".
  base::Status CancelTasks(std::chrono::nanoseconds timeout) override {
    base::MutexLock l(lock_);
    std::vector<std::shared_ptr<Task>> tasks;
    for (const auto& [id, t] : tasks_) tasks.push_back(t);
    std::vector<base::Status> results(tasks.size(), base::Ok());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < tasks.size(); ++i)
      workers.push_back(platform::StartThread("cancel-task", [&, i] { results[i] = tasks[i]->Cancel(timeout); }));
    for (auto& w : workers) w.join();
    std::vector<std::string> errors;
    for (const auto& r : results)
      if (!r) errors.push_back(r.error().message());
    if (errors.empty()) return base::Ok();
    return base::Err(base::Join(errors, "\n"));
  }

  // The tasks are copied under the lock and the lock is released before polling, so PutTask can
  // still run. Every task shares one deadline, and each is polled every 50 ms in map order. A zero
  // timeout returns true only when every task has already recorded its runs.
  bool WaitForRecordedRuns(std::chrono::nanoseconds timeout) override {
    std::vector<std::shared_ptr<Task>> tasks;
    {
      base::MutexLock l(lock_);
      for (const auto& [id, t] : tasks_) tasks.push_back(t);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const auto& t : tasks) {
      while (!t->RunsRecorded()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return true;
  }

  void PutTask(std::shared_ptr<Task> task) override {
    base::MutexLock l(lock_);
    std::string id = task->TaskId();
    tasks_[id] = std::move(task);
  }

  base::Result<std::shared_ptr<Task>> SearchTask(const std::string& taskId) override {
    base::MutexLock l(lock_);
    auto it = tasks_.find(taskId);
    if (it == tasks_.end()) return base::Err("taskId not exist");
    return it->second;
  }

 private:
  base::Mutex lock_;
  std::map<std::string, std::shared_ptr<Task>> tasks_ GUARDED_BY(lock_);
};

}  // namespace

std::shared_ptr<TaskManager> NewTaskManager() { return std::make_shared<taskMgr>(); }

}  // namespace task
