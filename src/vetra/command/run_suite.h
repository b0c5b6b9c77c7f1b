// The run-suite sequence: devices, connections, the runner's components in their fixed
// order, the update checks, the server, then each start command's workflow to its end.
#pragma once

#include <string>

#include "base/error.h"
#include "base/queue.h"
#include "vetra/cli/command_line.h"

namespace command {

class ServiceManager;

// Runs `vetra run-suite`; puts the exit code on `shutdown` exactly once.
base::Status RunSuite(const std::string& executionId, const cli::ParsedCommand& flags, ServiceManager& services,
                      base::BlockingQueue<int>& shutdown);

}  // namespace command
