// What every device transport offers: the request records of the device endpoints, the
// shell and serial runners, connections and their creators, and the protocol registry.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "vetra/device/types.h"

namespace connectable {

using LoggerPtr = std::shared_ptr<base::log::Logger>;

struct ExecuteOnDeviceCommand {
  std::string CommandLine;
  std::map<std::string, std::string> EnvVars;
  std::chrono::nanoseconds Timeout{0};  // 0 or less: no limit
};

struct ExecuteOnDeviceRequest {
  std::string DeviceName;
  ExecuteOnDeviceCommand Command;
  std::optional<std::string> StdIn;  // nullopt: no input
};

struct ExecuteOnDeviceResponse {
  std::string StdOut, StdErr;
  int ExitCode = 0;
  bool TimedOut = false;
};

struct CopyToDeviceRequest {
  std::string DeviceName;
  std::string SourcePath;  // host path
  std::string TargetPath;  // device path
  bool UseSudo = false;
};

struct ReadFromDeviceResponse {
  std::optional<std::string> Bytes;  // none: the transport read nothing at all
  bool Eof = false;                  // no more data will come
};

// Run commands on a device and copy files to it.
class ShellRunner {
 public:
  virtual ~ShellRunner() = default;
  virtual base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger& logger) = 0;
  virtual base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                                base::log::Logger& logger) = 0;
};

// Read a device's serial line: Open, then Read repeatedly, then Close.
class SerialRunner {
 public:
  virtual ~SerialRunner() = default;
  virtual base::Status Close(base::log::Logger& logger) = 0;
  virtual base::Status Open(base::log::Logger& logger) = 0;
  virtual base::Result<ReadFromDeviceResponse> Read(base::log::Logger& logger) = 0;
};

// Null when the transport does not offer that kind of access. A runner keeps its connection
// object alive, so a request that borrowed one never outlives it even if the run ends.
class RunnerConvertible {
 public:
  virtual ~RunnerConvertible() = default;
  virtual std::shared_ptr<SerialRunner> AsSerialRunner() = 0;
  virtual std::shared_ptr<ShellRunner> AsShellRunner() = 0;
};

class Connection : public RunnerConvertible {
 public:
  virtual base::Status Disconnect() = 0;
};

class ConnectionCreator {
 public:
  virtual ~ConnectionCreator() = default;
  virtual base::Result<std::shared_ptr<Connection>> Connect(const device::Connectivity& connectivity) = 0;
  virtual base::Status Validate(const device::Connectivity& connectivity) = 0;
};

// Connectivity protocol text ("ssh", "docker", "uart", "pc") to its transport.
using Registry = std::map<std::string, std::shared_ptr<ConnectionCreator>>;

}  // namespace connectable
