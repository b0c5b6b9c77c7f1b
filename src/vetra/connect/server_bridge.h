// The connection Manager in the form the server's device endpoints use: runners and device
// listings converted to the server's records. The run-suite sequence and the debug session
// hand this to the server configuration.
#pragma once

#include <memory>

#include "vetra/connect/manager.h"
#include "vetra/server/device_api.h"

namespace connectable {

std::shared_ptr<server::DeviceConnections> NewDeviceConnections(std::shared_ptr<Manager> manager);

}  // namespace connectable
