/*
 * Builds the protocol registry with a new creator for each of "ssh", "docker", "uart" and "pc".
 * The settings' known-hosts path goes to ssh only. Also forms that path under an installation
 * directory.
 */
#include "vetra/connect/registry.h"

#include "base/path.h"
#include "vetra/connect/docker/docker.h"
#include "vetra/connect/pc/pc.h"
#include "vetra/connect/serial/serial.h"
#include "vetra/connect/ssh/ssh.h"

namespace connectable {

std::string KnownHostsPath(const std::string& installDir) {
  return base::path::Join(installDir, "internal", "known_hosts");
}

Registry NewTransportRegistry(const TransportSettings& settings) {
  ssh::SshOptions sshOptions;
  sshOptions.knownHostsPath = settings.knownHostsPath;
  return Registry{
      {"ssh", ssh::NewConnectionCreator(std::move(sshOptions))},
      {"docker", docker::NewConnectionCreator()},
      {"uart", serial::NewConnectionCreator()},
      {"pc", pc::NewConnectionCreator()},
  };
}

}  // namespace connectable
