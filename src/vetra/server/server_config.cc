/*
 * Implements ServerConfig, whose constructor fixes the debug flag, a fresh random secret and the
 * loggers for good. After construction only the listening port and the result reporter change. The
 * reporter is set under a mutex and read per request through Reporter, which returns its own
 * shared_ptr copy, so a handler keeps the reporter alive even if it is replaced meanwhile.
 */
#include "vetra/server/server_config.h"

#include "base/crypto.h"

namespace server {

namespace {
// A null logger becomes the console logger, so handlers can log without checking for null.
std::shared_ptr<base::log::Logger> OrConsole(std::shared_ptr<base::log::Logger> logger) {
  return logger ? logger : base::log::Console();
}
}  // namespace

// Debug mode follows from the tracker alone: passing nullptr for testRunTracker makes IsDebugMode
// return true.
ServerConfig::ServerConfig(std::shared_ptr<base::log::Logger> consoleLogger,
                           std::shared_ptr<base::log::Logger> fileLogger,
                           std::shared_ptr<testrun::TestRunTracker> testRunTracker,
                           std::shared_ptr<device::DeviceConnections> connectableManager,
                           std::shared_ptr<const vetracontext::Context> debugContext)
    : debugMode_(testRunTracker == nullptr),
      // Random, not time-based: the secret is all that tells a test case from any other
      // local process.
      secret_(base::NewUuidV4()),
      consoleLogger_(OrConsole(std::move(consoleLogger))),
      fileLogger_(OrConsole(std::move(fileLogger))),
      debugContext_(std::move(debugContext)),
      testRunTracker_(std::move(testRunTracker)),
      connectableManager_(std::move(connectableManager)) {}

void ServerConfig::SetResultReporter(std::shared_ptr<testrun::ResultReporter> reporter) {
  // The lock pairs with the one in Reporter, since the reporter may be set while request threads
  // already read it.
  base::MutexLock l(reporterMu_);
  reporter_ = std::move(reporter);
}

std::shared_ptr<testrun::ResultReporter> ServerConfig::Reporter() const {
  base::MutexLock l(reporterMu_);
  return reporter_;
}

std::shared_ptr<ServerConfig> NewServerConfig(std::shared_ptr<base::log::Logger> consoleLogger,
                                              std::shared_ptr<base::log::Logger> fileLogger,
                                              std::shared_ptr<testrun::TestRunTracker> testRunTracker,
                                              std::shared_ptr<device::DeviceConnections> connectableManager,
                                              std::shared_ptr<const vetracontext::Context> debugContext) {
  return std::make_shared<ServerConfig>(std::move(consoleLogger), std::move(fileLogger), std::move(testRunTracker),
                                        std::move(connectableManager), std::move(debugContext));
}

}  // namespace server
