// What the device endpoints need from device connectivity: the request and reply records of
// the device operations, the shell and serial runners, and the lookup of a test run's devices.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "vetra/device/types.h"
#include "vetra/server/envelope.h"

namespace server {

struct ExecuteOnDeviceCommand {
  std::string CommandLine;  // one command line, interpreted on the device
  std::map<std::string, std::string> EnvVars;
  std::chrono::nanoseconds Timeout{0};  // 0 or less: no limit
};

struct ExecuteOnDeviceRequest : DeviceRequest {
  ExecuteOnDeviceCommand Command;
  std::optional<std::string> StdIn;  // bytes fed to the command; none when absent
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct ExecuteOnDeviceResponse {
  std::optional<std::string> StdOut;
  std::optional<std::string> StdErr;
  int ExitCode = 0;  // 0 when the command timed out
  bool TimedOut = false;
};

struct CopyToDeviceRequest : DeviceRequest {
  std::string SourcePath;  // absolute host path of a file or folder
  std::string TargetPath;  // path on the device
  bool UseSudo = false;
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct ReadFromDeviceRequest : DeviceRequest {
  std::string Command;  // "Open", "Read" or "Close"
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct ReadFromDeviceResponse {
  std::optional<std::string> Bytes;
  bool Eof = false;  // no more data will come
};

// Command execution and file copies on one device (SSH, docker).
class ShellRunner {
 public:
  virtual ~ShellRunner() = default;
  virtual base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger& logger) = 0;
  virtual base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                                base::log::Logger& logger) = 0;
};

// The serial line of one device, shared by the requests of its test run.
class SerialRunner {
 public:
  virtual ~SerialRunner() = default;
  virtual base::Status Close(base::log::Logger& logger) = 0;
  virtual base::Status Open(base::log::Logger& logger) = 0;
  virtual base::Result<ReadFromDeviceResponse> Read(base::log::Logger& logger) = 0;
};

// The devices of one test run.
struct DeviceListing {
  std::optional<device::Device> DeviceUnderTest;
  std::vector<std::shared_ptr<const device::GlobalResourceDevice>> Resources;  // in the run's order
};

// The connection manager as the device endpoints use it. A device is named by the test
// run's unique id and a device name: the empty name is the device under test, any other
// name a resource device of that run. Errors carry the manager's own messages
// ("couldn't get shell access to device: ...", "failed to list devices: ...").
// Runners are shared so that one stays valid while a request uses it, even if the run's
// connections are closed meanwhile. Safe to call from several request threads at once.
class DeviceConnections {
 public:
  virtual ~DeviceConnections() = default;
  virtual base::Result<std::shared_ptr<ShellRunner>> GetShellRunner(const std::string& uniqueId,
                                                                    const std::string& deviceName) = 0;
  virtual base::Result<std::shared_ptr<SerialRunner>> GetSerialRunner(const std::string& uniqueId,
                                                                      const std::string& deviceName) = 0;
  virtual base::Result<DeviceListing> ListDevices(const std::string& uniqueId) = 0;
};

}  // namespace server
