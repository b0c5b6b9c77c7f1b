// The command object of one vetra process: runs the selected sub-command and puts exactly
// one exit code (0 or 1) on its shutdown queue.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/queue.h"
#include "vetra/cli/command_line.h"

namespace suite {
class SuiteManager;
}

namespace command {

class ServiceManager;

class Command {
 public:
  Command(std::string executionId, cli::ParsedCommand parsed, ServiceManager* services);

  // Runs the command; the exit code arrives on ShutdownQueue().
  base::Status Run();
  base::BlockingQueue<int>& ShutdownQueue() { return shutdown_; }

 private:
  base::Status Finish(int code, base::Status status = base::Ok());
  base::Status RunVersion();
  base::Status RunListSuites();
  base::Status RunListSupportedProducts();
  base::Status RunListGroups();
  base::Status RunListTestCases();
  base::Status RunListExecutions();
  // The suite key from --suite-id, else the latest installed suite; puts 1 when none.
  base::Result<std::string> SuiteKeyOrLatest(suite::SuiteManager& manager);

  std::string executionId_;
  cli::ParsedCommand parsed_;
  ServiceManager* services_;
  base::BlockingQueue<int> shutdown_{1};
};

}  // namespace command
