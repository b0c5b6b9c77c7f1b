/*
 * Turns a device's connectivity entry into an SshInfo, reading the key file's contents when a key
 * path is given and taking the password otherwise.
 */
#include "vetra/connect/ssh/ssh_info.h"

#include "base/file.h"
#include "base/format.h"

namespace connectable::ssh {

base::Result<SshInfo> ParseSshInfo(const device::Connectivity& c) {
  if (!c.Auth) {
    return base::Err("no authentication info was provided. Please verify the device credentials configuration");
  }
  const auto& creds = c.Auth->Credentials;
  SshInfo info{c.Ip, c.Port, creds.User, "", ""};
  // A non-empty key path returns before the password is looked at, so the password stays empty in
  // that case.
  if (!creds.PrivKeyPath.empty()) {
    auto pem = base::file::ReadFile(creds.PrivKeyPath);
    if (!pem) return base::Err(base::Sprintf("failed to read private key file: %v", pem.error()));
    info.KeyPem = std::move(*pem);
    return info;
  }
  if (!creds.Password.empty()) {
    info.Password = creds.Password;
    return info;
  }
  return base::Err("no private key or password was specified. Please verify the device credentials configuration");
}

}  // namespace connectable::ssh
