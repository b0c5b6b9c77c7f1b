// The host configuration (config.json) and the version file beside it: found relative to
// the runner executable, validated, decoded, completed and shared by every component.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace config {

struct BuildVersion {
  std::string Major, Minor, Patch;
  std::string String() const { return Major + "." + Minor + "." + Patch; }
};

struct AuthCredentials {
  std::string Profile;
};
struct Auth {
  std::string Method;
  std::optional<AuthCredentials> Credentials;
};

// Limits of the local HTTP server towards its clients (config.json "server"; every member
// optional). The body limit covers the largest standard input a device command takes.
struct ServerSettings {
  int64_t MaxRequestBodyBytes = int64_t{64} << 20;
  int MaxConnections = 1024;
  // A request (its header, then its body) must arrive within this time; a kept-alive
  // connection may wait this long for its next request. Handling a request has no limit.
  int64_t RequestReadTimeoutMs = 30000;
};

struct Config {
  struct {
    std::string Location;
  } Log;
  struct {
    std::string Root;
    std::string Device;
  } ConfigFiles;
  std::string TestPath;
  std::string ReportPath;
  std::string CertificatePath;
  std::optional<config::Auth> Auth;
  std::string NimbusRegion;
  double TimeoutMultiplier = 0;
  config::BuildVersion BuildVersion;
  std::string VetraRootPath;
  ServerSettings Server;

  // auth.method and auth.credentials.profile, empty when absent.
  std::string AuthMethod() const { return Auth ? Auth->Method : ""; }
  std::string AuthProfile() const { return Auth && Auth->Credentials ? Auth->Credentials->Profile : ""; }
};

// The shared record, loaded once from <executableDir>/../configs/config.json.
base::Result<std::shared_ptr<Config>> Instance(const std::string& executableDir, bool forceReload);
base::Result<std::shared_ptr<Config>> InstanceFromPath(const std::string& path, const std::string& executableDir,
                                                       bool forceReload);
// Forgets the loaded record (tests).
void ResetForTest();

// Reads <executableDir>/../version: "major.minor.patch".
base::Result<BuildVersion> ReadVersionFile(const std::string& executableDir);
// Splits a version text into exactly three parts.
base::Result<BuildVersion> ParseBuildVersion(const std::string& text);

}  // namespace config
