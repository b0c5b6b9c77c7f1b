// What one test-case process shares with its test: the command line, the environment, the
// user data, the runner's API client, the device handle, the cloud resource registry, the
// clean-up journal; and the Test interface itself.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "fernqual/common/journal.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/program/env_config.h"
#include "fernqual/program/user_data.h"
#include "fernqual/registry/registry.h"
#include "vetraclient/client.h"

namespace fernqual {

struct CliArgs {
  std::string TestCaseName;       // -test
  std::string TestArtifactsPath;  // -test-artifacts-path
};

struct TestCaseExecutionContext {
  CliArgs Args;
  EnvConfig EnvArgs;
  UserDataConfig UserData;
  std::shared_ptr<vetraclient::Client> Client;
  std::shared_ptr<device::CliActionsI> CliHandle;
  std::shared_ptr<registry::Registry> Registry;  // cloud resources deleted at process clean-up
  fernqual::Journal Journal;  // what would outlive the process, named before it is made; may be empty
  std::string LogFilePath;
  std::string TestCaseName;
};

// One test case: Setup, Run and Cleanup are called in that order by the program.
class Test {
 public:
  virtual ~Test() = default;
  virtual base::Status Cleanup() = 0;
  virtual base::Status Run() = 0;
  virtual base::Status Setup() = 0;
};

}  // namespace fernqual
