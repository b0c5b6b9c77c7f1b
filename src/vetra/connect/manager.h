// The connection Manager: resolves a unique id and device name to a connectable, opens and
// closes the connections of all connectables of a unique id in parallel, and hands out
// shell and serial runners.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "vetra/connect/connection.h"
#include "vetra/connect/filter.h"
#include "vetra/connect/store.h"
#include "vetra/testrun/tracker.h"

namespace connectable {

struct DeviceList {
  std::shared_ptr<connectable::Device> Device;  // null: no device under test
  std::vector<std::shared_ptr<ResourceDevice>> Resources;
};

// GetShellRunner, GetSerialRunner and GetDeviceList (the device records of ListDevices) come
// from DeviceConnections: the manager is what the server's device endpoints use.
class Manager : public device::DeviceConnections {
 public:
  virtual base::Status ConnectToDevices(const std::string& uniqueId) = 0;
  virtual base::Status DisconnectFromDevices(const std::string& uniqueId) = 0;
  virtual base::Result<DeviceList> ListDevices(const std::string& uniqueId) = 0;
};

struct ManagerOptions {
  // When connecting or disconnecting takes longer, the user is told once on the console.
  std::chrono::nanoseconds noticeAfter = std::chrono::seconds(15);
  // Where that notice goes; null means the console logger at the time of the notice.
  LoggerPtr console;
};

// `logger` is the server's file logger.
std::shared_ptr<Manager> NewManager(std::shared_ptr<Filter> filter, std::shared_ptr<Store> store, LoggerPtr logger,
                                    ManagerOptions options = {});

// ConnectToDevices as the tracker's start hook (its error fails the run) and
// DisconnectFromDevices as its end hook (errors are only logged). The hooks do not keep the
// manager alive: its owner (the server configuration) does.
void RegisterTrackerHooks(testrun::TestRunTracker& tracker, std::shared_ptr<Manager> manager);

// No errors: success; one: unchanged; several: "[a, b]" in the given order.
base::Status CombineErrors(const std::vector<base::Error>& errors);

}  // namespace connectable
