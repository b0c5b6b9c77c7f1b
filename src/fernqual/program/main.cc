// fernqual: runs one test case of the edge-runtime qualification suite against the runner's
// local API and exits with 0 (result delivered, cancelled, interrupted), 1 or 2 (command line).
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "fernqual/common/timeouts.h"
#include "fernqual/program/env_config.h"
#include "fernqual/program/execution.h"
#include "fernqual/program/guard.h"
#include "fernqual/program/logging.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fernqual::SetUpLogging(fernqual::EnvConfig().LogFilePath());
  fernqual::LogSuiteInfo();
  int code = fernqual::RunGuarded([&] {
    auto log = base::log::Console();
    log->Info("Running test case");
    log->Debug("With debug log level enabled");
    fernqual::SetTimeoutMultiplier(fernqual::ReadTimeoutMultiplier(fernqual::ProcessEnv, *log));
    auto execution = fernqual::TestExecution::NewExecution(args);
    if (auto s = execution->Execute(); !s) return 1;
    log->Info("Finished running test case");
    return 0;
  });
  fernqual::ExitProcess(code);
}
