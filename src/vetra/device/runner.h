// What a test case can do on a device of its run: the shell and serial runners with their
// request and reply records, and the lookup of a run's runners and devices.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "localapi/records.h"
#include "vetra/device/types.h"

namespace device {

using localapi::CopyToDeviceRequest;
using localapi::ExecuteOnDeviceCommand;
using localapi::ExecuteOnDeviceRequest;

// The output is optional because the wire tells "no bytes" (null) from empty output; the
// transports always capture, so they always set it.
struct ExecuteOnDeviceResponse {
  std::optional<std::string> StdOut;
  std::optional<std::string> StdErr;
  int ExitCode = 0;  // 0 when the command timed out
  bool TimedOut = false;
};

struct ReadFromDeviceResponse {
  std::optional<std::string> Bytes;  // none: the transport read nothing at all
  bool Eof = false;                  // no more data will come
};

// Command execution and file copies on one device (SSH, docker).
class ShellRunner {
 public:
  virtual ~ShellRunner() = default;
  virtual base::Status CopyToDevice(const CopyToDeviceRequest& request, base::log::Logger& logger) = 0;
  virtual base::Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request,
                                                                base::log::Logger& logger) = 0;
};

// The serial line of one device, shared by the requests of its test run: Open, then Read
// repeatedly, then Close.
class SerialRunner {
 public:
  virtual ~SerialRunner() = default;
  virtual base::Status Close(base::log::Logger& logger) = 0;
  virtual base::Status Open(base::log::Logger& logger) = 0;
  virtual base::Result<ReadFromDeviceResponse> Read(base::log::Logger& logger) = 0;
};

// The devices of one test run.
struct DeviceListing {
  std::optional<Device> DeviceUnderTest;
  std::vector<std::shared_ptr<const GlobalResourceDevice>> Resources;  // in the run's order
};

// The connection manager as the device endpoints use it. A device is named by the test
// run's unique id and a device name: the empty name is the device under test, any other
// name a resource device of that run. Runners are shared so that one stays valid while a
// request uses it, even if the run's connections are closed meanwhile. Safe to call from
// several request threads at once.
class DeviceConnections {
 public:
  virtual ~DeviceConnections() = default;
  virtual base::Result<std::shared_ptr<ShellRunner>> GetShellRunner(const std::string& uniqueId,
                                                                    const std::string& deviceName) = 0;
  virtual base::Result<std::shared_ptr<SerialRunner>> GetSerialRunner(const std::string& uniqueId,
                                                                      const std::string& deviceName) = 0;
  virtual base::Result<DeviceListing> GetDeviceList(const std::string& uniqueId) = 0;
};

}  // namespace device
