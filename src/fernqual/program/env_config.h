// What fernqual reads from its environment: the device's operating system, the log file,
// the time-out multiplier and the cloud credentials, each read at the time of the call.
#pragma once

#include <string>

#include "fernqual/common/timeouts.h"

namespace fernqual {

inline constexpr const char* kLogFilePathEnv = "LOG_FILE_PATH";
inline constexpr const char* kDutOsEnv = "DUT_OPERATING_SYSTEM";

// Cloud credentials and region. Holds a secret: never logged or printed.
struct NimbusConfig {
  std::string SecretAccessKey;
  std::string AccessKeyId;
  std::string NIMBUSRegion;
};

class EnvConfig {
 public:
  explicit EnvConfig(EnvLookup env = ProcessEnv) : env_(std::move(env)) {}

  std::string DutOs() const { return Get(kDutOsEnv); }
  NimbusConfig GetNimbusEnvCredentials() const {
    return {Get("NIMBUS_SECRET_ACCESS_KEY"), Get("NIMBUS_ACCESS_KEY_ID"), Get("NIMBUS_REGION")};
  }
  std::string LogFilePath() const { return Get(kLogFilePathEnv); }
  double TimeOutMultiplier(base::log::Logger& logger) const { return ReadTimeoutMultiplier(env_, logger); }
  const EnvLookup& Lookup() const { return env_; }

 private:
  std::string Get(const std::string& name) const { return env_(name).value_or(""); }
  EnvLookup env_;
};

}  // namespace fernqual
