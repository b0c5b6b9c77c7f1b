// The run-suite sequence: devices, connections, the runner's components in their fixed
// order, the update checks, the server, the sweep of what killed runs left, then each start
// command's workflow to its end. `vetra cleanup` is the same sequence ending after the sweep.
#pragma once

#include <string>

#include "base/error.h"
#include "base/queue.h"
#include "vetra/cli/command_line.h"

namespace command {

class ServiceManager;

// Runs `vetra run-suite` (or, with `cleanupOnly`, `vetra cleanup`: exit code 1 when something
// could not be deleted); puts the exit code on `shutdown` exactly once.
base::Status RunSuite(const std::string& executionId, const cli::ParsedCommand& flags, ServiceManager& services,
                      base::BlockingQueue<int>& shutdown, bool cleanupOnly = false);

}  // namespace command
