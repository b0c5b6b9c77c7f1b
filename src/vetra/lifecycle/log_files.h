// The per-execution log folder <reportPath>/<executionId>/logs with test_manager.log,
// metrics.log and vetra_server.log, the console copy into test_manager.log, and the
// environment record written at start-up.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"

namespace lifecycle {

struct LogFilesResult {
  std::string logsDir;
  bool testManagerOpened = false;
  bool metricsOpened = false;
  bool serverOpened = false;
};

// Creates the folder and the three files, registers the file loggers and recreates the
// console logger on stdout (plus test_manager.log) at `consoleLevel`. Failures are reported
// on the console and never stop the runner.
LogFilesResult CreateExecutionLogFiles(const std::string& reportPath, const std::string& executionId,
                                       base::log::Level consoleLevel, const std::vector<std::string>& args);

// NAME=value texts of the environment with the values of secret-carrying variables masked.
std::vector<std::string> MaskedEnvironment(char** environ);
bool IsSecretVariable(const std::string& name);

}  // namespace lifecycle
