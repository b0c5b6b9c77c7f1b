// The device manager: device pools with their free-device queues, global resource devices
// matched to test-case requirements by feature, and job slots taken and given back.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/device/types.h"
#include "vetra/suite/types.h"

namespace config {
struct Config;
}

namespace device {

class DevicePoolManager {
 public:
  virtual ~DevicePoolManager() = default;
  // Blocks until a device of the pool is free.
  virtual base::Result<Device> GetDevice() = 0;
  virtual const DevicePool& Pool() const = 0;
  virtual void PutDevice(Device device) = 0;
};

struct MatchedGlobalResourceDevices {
  std::vector<std::shared_ptr<GlobalResourceDevice>> Devices;  // in requirement order
};

class Manager {
 public:
  virtual ~Manager() = default;
  virtual base::Status CheckForSuiteSpecificAttributes(const std::string& suiteName, const std::string& poolId) = 0;
  struct DeviceAndResources {
    std::vector<Device> Devices;
    std::vector<std::shared_ptr<GlobalResourceDevice>> Resources;
  };
  virtual base::Result<DeviceAndResources> GetDeviceAndResourceInfo(const std::string& poolId) = 0;
  virtual base::Result<std::shared_ptr<DevicePoolManager>> GetDevicePool(const std::string& poolId) = 0;
  virtual std::vector<std::string> ListDevicePools() = 0;
  virtual base::Result<MatchedGlobalResourceDevices> MatchGlobalResources(
      const std::vector<suite::RequiredResource>& required) = 0;
  virtual base::Status PutDevice(Device device, const std::string& poolId) = 0;
  virtual void PutGlobalResources(const std::vector<suite::RequiredResource>& required,
                                  const MatchedGlobalResourceDevices& match) = 0;
  virtual base::Result<Device> TakeDevice(const std::string& poolId, std::chrono::nanoseconds timeout) = 0;
  virtual void TakeGlobalResources(const std::vector<suite::RequiredResource>& required,
                                   const MatchedGlobalResourceDevices& match) = 0;
};

// Loads device.json and resource.json as the configuration names them.
base::Result<std::shared_ptr<Manager>> LocalDeviceManagerInstance(const config::Config& config);

base::Result<std::vector<DevicePool>> LoadDevicePoolsConfig(const std::string& path, const std::string& hostOs);
// A missing file is no resource devices and no error.
base::Result<std::vector<std::shared_ptr<GlobalResourceDevice>>> LoadGlobalResourcesConfig(const std::string& path);

// Depth-first search with backtracking; "resources cannot satisfy the requirement" when no
// assignment fits the current job slots.
base::Result<MatchedGlobalResourceDevices> MatchGlobalResources(
    const std::vector<std::shared_ptr<GlobalResourceDevice>>& resources,
    const std::vector<suite::RequiredResource>& required);

// Whether some assignment could fit if every job slot were free: a requirement that fails
// this can never be met and is not worth waiting for.
bool CanEverSatisfy(const std::vector<std::shared_ptr<GlobalResourceDevice>>& resources,
                    const std::vector<suite::RequiredResource>& required);

}  // namespace device
