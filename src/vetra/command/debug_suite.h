// The hidden debug-test-suite command: one device and chosen resource devices connected for
// a whole session, the local server in debug mode, and a wait for Ctrl+C.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "vetra/cli/command_line.h"

namespace command {

class ServiceManager;

base::Status DebugTestSuite(const std::string& executionId, const cli::ParsedCommand& flags,
                            ServiceManager& services, base::BlockingQueue<int>& shutdown);

// "<id>:<name>" values (the last ":" separates) to the names of each resource id.
base::Result<std::map<std::string, std::vector<std::string>>> ParseResourceSelection(
    const std::vector<std::string>& values);

}  // namespace command
