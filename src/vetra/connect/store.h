// The connectables of a run: one Device per device under test and one ResourceDevice per
// resource device, each with its own connection table, and the Store that finds them by id.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/connect/connection.h"
#include "vetra/connect/connection_manager.h"
#include "vetra/device/types.h"

namespace connectable {

class Connectable {
 public:
  virtual ~Connectable() = default;
  virtual base::Status CloseConnection(const std::string& connectionId) = 0;
  virtual base::Status CreateConnection(const std::string& connectionId) = 0;
  virtual base::Result<std::shared_ptr<RunnerConvertible>> GetConnectionAsRunner(const std::string& connectionId) = 0;
};

class Device : public Connectable {
 public:
  virtual const device::Device& DeviceInfo() const = 0;
};

class ResourceDevice : public Connectable {
 public:
  virtual const device::GlobalResourceDevice& ResourceDeviceInfo() const = 0;
};

class Store {
 public:
  virtual ~Store() = default;
  // "no device exists with id '%s'".
  virtual base::Result<std::shared_ptr<Device>> GetMatchingDevice(const std::string& deviceId) const = 0;
  // In the order of the ids; "no resource exists with id '%s'" for the first missing one.
  virtual base::Result<std::vector<std::shared_ptr<ResourceDevice>>> GetMatchingResourceDevices(
      const std::vector<std::string>& resourceIds) const = 0;
};

// Checks every device, then every resource device, against the registry (unknown protocol,
// then the transport's own validation); the first failure ends the construction. The
// records are copied.
base::Result<std::shared_ptr<Store>> NewStore(const std::vector<device::Device>& devices,
                                              const std::vector<std::shared_ptr<device::GlobalResourceDevice>>& resources,
                                              const Registry& registry, LoggerPtr logger);

// A single device with its own connection table, for callers that need one connectable
// outside a store (the debug session builds its store the same way).
std::shared_ptr<Device> NewDevice(device::Device info, std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger);
std::shared_ptr<ResourceDevice> NewResourceDevice(device::GlobalResourceDevice info,
                                                  std::shared_ptr<ConnectionCreator> creator, LoggerPtr logger);

}  // namespace connectable
