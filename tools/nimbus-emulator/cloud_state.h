// The emulated account's resources, shared by the cloud services and the runtime-facing
// interface behind one lock: each service keeps its own part as JSON (saved as it stands),
// cross-service rules read the other parts under the same lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "cert_authority.h"
#include "service.h"

namespace emulator {

struct CloudState {
  explicit CloudState(std::string region);

  std::mutex mu;
  // Signalled when device-bound messages arrive and when the emulator stops.
  std::condition_variable changed;
  bool stopping = false;

  std::string region;
  // What DescribeEndpoint answers. Data: device_address, else the Host a caller used.
  // Credentials: device_credentials_address, else device_address when given, else
  // credentials_address (the emulator's second listening address), else the caller's Host.
  std::string device_address;
  std::string device_credentials_address;
  std::string credentials_address;  // host:port, set once the emulator listens there
  CertAuthority ca;

  // Each service's part; shapes in the services' files.
  nlohmann::json iot, iotdata, warden, coffer, flit, fernleaf, device;

  // With `mu` held. For calls made with temporary credentials (context.role_zid set): 403
  // AccessDeniedException unless the role's attached policies allow `action` on `resource`.
  void Authorize(const CallContext& context, const std::string& action, const std::string& resource) const;
  bool RoleAllows(const std::string& role_zid, const std::string& action, const std::string& resource) const;
  // Takes `mu`. The temporary credentials with that key id, unless unknown or expired.
  std::optional<AcceptedKey> TemporaryKey(const std::string& key_id);
  // The Warden role with that ZID, or nullptr.
  const nlohmann::json* RoleByZid(const std::string& zid) const;
};

// Adds `value` to the JSON array `set` unless present; returns whether it was added.
bool SetAdd(nlohmann::json& set, const std::string& value);
bool SetRemove(nlohmann::json& set, const std::string& value);
bool SetHas(const nlohmann::json& set, const std::string& value);

// A copy of `state` with the values of secret members (private keys, secret keys, session
// tokens) replaced by "****", for the admin view and the operation log.
nlohmann::json MaskSecrets(nlohmann::json state);

}  // namespace emulator
