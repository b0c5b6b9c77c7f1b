// The server's configuration: the run's secret, the listening port, the loggers, and the
// collaborators of the handlers (test run tracker, device connections, result reporter, and
// the debug context of a debug session).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/mutex.h"

namespace testrun {
class ResultReporter;
class TestRunTracker;
}
namespace vetracontext {
class Context;
}

namespace device {
class DeviceConnections;
}

namespace server {

// The read-only view that handlers get.
class ServerNetworkConfig {
 public:
  virtual ~ServerNetworkConfig() = default;
  virtual std::shared_ptr<base::log::Logger> ConsoleLogger() const = 0;
  // The run context of a debug session; null in a normal run.
  virtual std::shared_ptr<const vetracontext::Context> DebugContext() const = 0;
  virtual std::shared_ptr<base::log::Logger> FileLogger() const = 0;
  virtual bool IsDebugMode() const = 0;
  virtual int ListeningPort() const = 0;
  virtual const std::string& Secret() const = 0;
};

class ServerConfig : public ServerNetworkConfig {
 public:
  ServerConfig(std::shared_ptr<base::log::Logger> consoleLogger, std::shared_ptr<base::log::Logger> fileLogger,
               std::shared_ptr<testrun::TestRunTracker> testRunTracker,
               std::shared_ptr<device::DeviceConnections> connectableManager,
               std::shared_ptr<const vetracontext::Context> debugContext);

  std::shared_ptr<base::log::Logger> ConsoleLogger() const override { return consoleLogger_; }
  std::shared_ptr<const vetracontext::Context> DebugContext() const override { return debugContext_; }
  std::shared_ptr<base::log::Logger> FileLogger() const override { return fileLogger_; }
  bool IsDebugMode() const override { return debugMode_; }
  int ListeningPort() const override { return listeningPort_.load(); }
  const std::string& Secret() const override { return secret_; }

  std::shared_ptr<device::DeviceConnections> ConnectableManager() const { return connectableManager_; }
  std::shared_ptr<testrun::TestRunTracker> TestRunTracker() const { return testRunTracker_; }
  void SetListeningPort(int port) { listeningPort_.store(port); }

  // The suite's result reporter exists only once the suite has started, after the server;
  // "sendResult" reads it per request.
  void SetResultReporter(std::shared_ptr<testrun::ResultReporter> reporter);
  std::shared_ptr<testrun::ResultReporter> Reporter() const;

 private:
  const bool debugMode_;
  std::atomic<int> listeningPort_{0};
  const std::string secret_;
  const std::shared_ptr<base::log::Logger> consoleLogger_;
  const std::shared_ptr<base::log::Logger> fileLogger_;
  const std::shared_ptr<const vetracontext::Context> debugContext_;
  const std::shared_ptr<testrun::TestRunTracker> testRunTracker_;
  const std::shared_ptr<device::DeviceConnections> connectableManager_;
  mutable base::Mutex reporterMu_;
  std::shared_ptr<testrun::ResultReporter> reporter_ GUARDED_BY(reporterMu_);
};

// Makes the configuration with a fresh random secret. Without a tracker the server runs in
// debug mode. Null loggers fall back to the console logger.
std::shared_ptr<ServerConfig> NewServerConfig(std::shared_ptr<base::log::Logger> consoleLogger,
                                              std::shared_ptr<base::log::Logger> fileLogger,
                                              std::shared_ptr<testrun::TestRunTracker> testRunTracker,
                                              std::shared_ptr<device::DeviceConnections> connectableManager,
                                              std::shared_ptr<const vetracontext::Context> debugContext);

}  // namespace server
