// The target of an SSH connection as the device entry gives it: address, port, user and
// exactly one of a private key (the key file's contents) or a password.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "vetra/device/types.h"

namespace connectable::ssh {

struct SshInfo {
  std::string Address;
  int64_t Port = 0;
  std::string User;
  std::string KeyPem;
  std::string Password;
};

// The key file wins over a password given beside it.
base::Result<SshInfo> ParseSshInfo(const device::Connectivity& connectivity);

}  // namespace connectable::ssh
