// The requests of the device endpoints as they arrive: the envelope around the runners'
// records (device/runner.h), decoded from the request body.
#pragma once

#include <string>

#include "base/error.h"
#include "vetra/device/runner.h"
#include "vetra/server/envelope.h"

namespace server {

// The endpoints, their fakes and tests name the runners and their records as the server's.
using device::CopyToDeviceRequest;
using device::DeviceConnections;
using device::DeviceListing;
using device::ExecuteOnDeviceRequest;
using device::ExecuteOnDeviceResponse;
using device::ReadFromDeviceResponse;
using device::SerialRunner;
using device::ShellRunner;

// The runner takes the request as it is: the envelope adds the secret and the unique id.
struct ExecuteOnDeviceHttpRequest : RequestBase, ExecuteOnDeviceRequest {
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct CopyToDeviceHttpRequest : RequestBase, CopyToDeviceRequest {
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

struct ReadFromDeviceRequest : DeviceRequest {
  std::string Command;  // "Open", "Read" or "Close"
  base::Status DecodeFrom(const nlohmann::json& j) override;
};

}  // namespace server
