// What every device transport offers: connections, their creators and the protocol registry.
// The shell and serial runners a connection hands out, and their records, are device/runner.h's.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "vetra/device/runner.h"
#include "vetra/device/types.h"

namespace connectable {

using LoggerPtr = std::shared_ptr<base::log::Logger>;

using device::CopyToDeviceRequest;
using device::ExecuteOnDeviceRequest;
using device::ExecuteOnDeviceResponse;
using device::ReadFromDeviceResponse;
using device::SerialRunner;
using device::ShellRunner;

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
