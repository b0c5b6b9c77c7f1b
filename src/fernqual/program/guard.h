// The fatal-error guard of fernqual and the one way its threads start and the process ends:
// a fatal error anywhere is reported and ends the process with exit code 1.
#pragma once

#include <functional>
#include <thread>

namespace fernqual {

// Runs `body`; a fatal error escaping it prints "Test case halted unexpectedly: ...", logs and
// prints "Execution failed due to error: ..." and ends the process with exit code 1.
int RunGuarded(const std::function<int()>& body);

// Starts a detached thread whose body runs under the same guard.
void StartGuardedThread(std::function<void()> body);

// Flushes the standard streams and ends the process at once (other threads may still run).
[[noreturn]] void ExitProcess(int code);

}  // namespace fernqual
