/*
 * Keeps a process-wide map from pid to launched process behind one mutex. Launches register and
 * unregister, while cancellation looks a pid up and waits on or kills it through the shared
 * handle. Lookups copy the shared pointer under the lock, so the process object stays usable after
 * the lock is released.
 */
#include "vetra/executor/process_registry.h"

#include <map>
#include "base/mutex.h"
#include "platform/process.h"

namespace executor {

namespace {

struct Registry {
  base::Mutex mu;
  std::map<int, std::shared_ptr<platform::Process>> processes GUARDED_BY(mu);
};

Registry& Processes() {
  // Never deleted, so no exit-time destructor can tear the registry down under a running thread.
  static Registry* r = new Registry;  // outlives every run thread
  return *r;
}

std::shared_ptr<platform::Process> Find(int pid) {
  auto& r = Processes();
  base::MutexLock l(r.mu);
  auto it = r.processes.find(pid);
  return it == r.processes.end() ? nullptr : it->second;
}

}  // namespace

void RegisterProcess(int pid, std::shared_ptr<platform::Process> process) {
  auto& r = Processes();
  base::MutexLock l(r.mu);
  r.processes[pid] = std::move(process);
}

void UnregisterProcess(int pid) {
  auto& r = Processes();
  base::MutexLock l(r.mu);
  r.processes.erase(pid);
}

bool WaitForProcess(int pid, std::chrono::nanoseconds timeout) {
  auto process = Find(pid);
  // An unregistered pid counts as ended.
  return !process || process->WaitFor(timeout);
}

base::Status WaitOrKillProcess(int pid, std::chrono::nanoseconds timeout) {
  auto process = Find(pid);
  if (!process) return base::Ok();
  if (process->WaitFor(timeout)) return base::Ok();
  if (auto s = process->Kill(); !s) {
    // Reaped by its launch meanwhile: it has ended, which is all we wanted.
    if (process->WaitFor(std::chrono::nanoseconds(0))) return base::Ok();
    return s;
  }
  return base::Ok();
}

}  // namespace executor
