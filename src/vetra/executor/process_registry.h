// The test-case processes running in this runner, by process id, so that cancelling a task
// can wait for them and kill their groups without signalling a stranger's process.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"

namespace platform {
class Process;
}

namespace executor {

void RegisterProcess(int pid, std::shared_ptr<platform::Process> process);
void UnregisterProcess(int pid);

// Waits up to `timeout` for the test-case process `pid` to end; true once it has (or when no
// such process runs).
bool WaitForProcess(int pid, std::chrono::nanoseconds timeout);

// Waits up to `timeout` for the test-case process `pid` to end and kills its group when it
// has not. Ok when no such process runs (any more).
base::Status WaitOrKillProcess(int pid, std::chrono::nanoseconds timeout);

}  // namespace executor
