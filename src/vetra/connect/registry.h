// The protocol registry of a run: "ssh", "docker", "uart" and "pc" to their transports.
#pragma once

#include <string>

#include "vetra/connect/connection.h"

namespace connectable {

struct TransportSettings {
  // The runner's own record of device host keys; see KnownHostsPath.
  std::string knownHostsPath;
};

// <installation>/internal/known_hosts.
std::string KnownHostsPath(const std::string& installDir);

Registry NewTransportRegistry(const TransportSettings& settings);

}  // namespace connectable
