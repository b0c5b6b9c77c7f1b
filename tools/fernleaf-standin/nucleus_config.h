// The runtime's start-up configuration (config/config.yaml): identity files, cloud endpoints,
// polling period and the user components run as. Parsing and the file the installer writes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace standin {

inline constexpr const char* kNucleusComponent = "nimbus.fernleaf.Nucleus";
inline constexpr const char* kCliComponent = "nimbus.fernleaf.Cli";

struct NucleusConfig {
  std::string root_path;
  std::string thing_name;
  std::string private_key_path;
  std::string root_ca_path;
  std::string certificate_file_path;
  std::string region;
  std::string env_stage;
  std::string iot_cred_endpoint;
  std::string iot_data_endpoint;
  std::string iot_role_alias;
  int deployment_polling_seconds = 15;
  std::string posix_user;  // "user" or "user:group"

  // The runtime talks to the cloud only when it was given an identity.
  bool HasCloudIdentity() const { return !thing_name.empty(); }
};

// Reads the YAML text; absent keys keep their defaults, keys of the wrong kind are errors.
base::Result<NucleusConfig> ParseNucleusConfig(std::string_view yaml_text);
base::Result<NucleusConfig> LoadNucleusConfig(const std::string& path);

// The configuration the installer leaves behind: no identity yet, just the region and the
// component user given on its command line.
std::string InitialConfigYaml(const std::string& root, const std::string& region, const std::string& posix_user);

}  // namespace standin
