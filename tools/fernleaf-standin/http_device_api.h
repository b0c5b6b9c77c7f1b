// The device-facing cloud interface over HTTP, through the cloud's device client library:
// calls signed with the thing's certificate key, Coffer objects fetched with the temporary
// credentials of the role alias.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "device_api.h"
#include "nucleus_config.h"

namespace nimbus {
class HttpClient;
}

namespace standin {

// Reads the certificate and key named by the configuration. The key stays in memory only.
base::Result<std::unique_ptr<DeviceApi>> NewHttpDeviceApi(const NucleusConfig& config,
                                                           std::shared_ptr<nimbus::HttpClient> http = nullptr);

// "host:port" as the cloud names its endpoints becomes a base URL: plain http towards a
// loopback host (the local emulator), https otherwise; a given scheme is kept.
std::string EndpointBaseUrl(const std::string& endpoint);

}  // namespace standin
