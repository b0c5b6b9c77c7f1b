// The run-suite options: parsed flags checked and defaulted into the start command
// (suite, version, pool, groups, tests, user data, stop on first failure).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "vetra/cli/command_line.h"

namespace config {
struct Config;
}
namespace device {
class Manager;
}
namespace metrics {
class MetricClient;
}
namespace suite {
class SuiteManager;
}

namespace command {

struct CommandHeader {
  std::string command = "startSuite";
  std::string timestamp;  // UTC RFC 3339
};

struct StartParam {
  std::string executionId, suiteId, suiteVersion, poolId;
  std::vector<std::string> groupIds, testIds, skipGroupIds;
  std::shared_ptr<const nlohmann::json> userData;  // null when none was given
  std::string UserDataFileName;
  bool StopOnFirstFailure = false;
  std::string RetryOf;  // the execution whose failed test cases this run repeats
};

struct StartSuiteCommand {
  CommandHeader commandHeader;
  StartParam params;
};

struct PromptAnswers {
  std::string forceTestSuiteUpdate, forceVetraUpdate, forceManagedPolicyUpdate;
};

// Checks and defaults the options in their fixed order; the first failure is the error.
// Sets the shared configuration's timeout multiplier.
base::Result<std::vector<StartSuiteCommand>> ParseRunSuiteOptions(const cli::ParsedCommand& flags,
                                                                  const std::string& executionId,
                                                                  config::Config& config,
                                                                  suite::SuiteManager& suites,
                                                                  device::Manager& devices,
                                                                  metrics::MetricClient& metrics,
                                                                  PromptAnswers* answers);

// Reads and decodes a user-data file: "<configFiles.root>/<name>".
base::Result<std::shared_ptr<const nlohmann::json>> LoadUserData(const config::Config& config, const std::string& name,
                                                                 std::string* path);

}  // namespace command
