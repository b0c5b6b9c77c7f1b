// The device-facing cloud interface over HTTP: every call signed with the private key of the
// thing's certificate (the certificate named by the SHA-256 of its DER form), Coffer objects
// fetched with a normal signed request made with the temporary credentials.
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

// The text the device signs for one call (seven lines, no final line break).
std::string DeviceStringToSign(const std::string& path, const std::string& date, const std::string& thing,
                               const std::string& certificate_id, const std::string& body);

}  // namespace standin
