/*
 * Cross-service helpers for the shared emulator state. The constructor makes a fresh certificate
 * authority. Role lookups and policy checks read the Warden part, and temporary keys are read from
 * the device part. Small helpers treat JSON arrays as sets and mask secret members for display.
 */
#include "cloud_state.h"

#include "api.h"
#include "policy.h"

namespace emulator {

using nlohmann::json;

// A constructor cannot return a Result, so a failed CA generation becomes an exception carrying
// its message.
CloudState::CloudState(std::string region_name) : region(std::move(region_name)) {
  auto generated = CertAuthority::Generate();
  if (!generated) throw std::runtime_error("nimbus-emulator: " + generated.error().message());
  ca = std::move(*generated);
}

const json* CloudState::RoleByZid(const std::string& zid) const {
  auto roles = warden.find("roles");
  if (roles == warden.end()) return nullptr;
  for (const auto& role : *roles) {
    if (role.value("Zid", "") == zid) return &role;
  }
  return nullptr;
}

// Deny wins: one denying policy ends the check at once, whatever others allowed. With no allowing
// policy the answer is false; unknown policy ZIDs are skipped. For policies [allowing, denying]
// the result is false, and for [allowing, not applicable] it is true.
bool CloudState::RoleAllows(const std::string& role_zid, const std::string& action,
                            const std::string& resource) const {
  const json* role = RoleByZid(role_zid);
  if (!role) return false;
  bool allowed = false;
  for (const auto& policy_zid : role->value("policies", json::array())) {
    auto policy = warden["policies"].find(policy_zid.get<std::string>());
    if (policy == warden["policies"].end()) continue;
    json doc = json::parse(policy->value("PolicyDocument", ""), nullptr, false);
    Decision d = Evaluate(doc, action, resource);
    if (d == Decision::kDeny) return false;
    if (d == Decision::kAllow) allowed = true;
  }
  return allowed;
}

void CloudState::Authorize(const CallContext& context, const std::string& action, const std::string& resource) const {
  // An empty role ZID marks a call made without temporary credentials, which passes unchecked.
  if (context.role_zid.empty()) return;
  if (!RoleAllows(context.role_zid, action, resource)) {
    Fail(403, "AccessDeniedException",
         "the role " + context.role_zid + " is not allowed to perform " + action + " on " + resource);
  }
}

std::optional<AcceptedKey> CloudState::TemporaryKey(const std::string& key_id) {
  std::lock_guard lock(mu);
  auto creds = device.find("credentials");
  if (creds == device.end() || !creds->contains(key_id)) return std::nullopt;
  const json& c = (*creds)[key_id];
  // A credential without "expires" counts as 0 and so as expired, and one expiring exactly now is
  // refused too.
  if (c.value("expires", int64_t{0}) <= NowSeconds()) return std::nullopt;
  return AcceptedKey{c.value("secret", ""), c.value("SessionToken", ""), c.value("roleZid", "")};
}

bool SetAdd(json& set, const std::string& value) {
  // Any non-array value is replaced by an empty array before the add.
  if (!set.is_array()) set = json::array();
  if (SetHas(set, value)) return false;
  set.push_back(value);
  return true;
}

bool SetRemove(json& set, const std::string& value) {
  if (!set.is_array()) return false;
  // Only the first equal element is removed; arrays filled through SetAdd hold no duplicates.
  for (auto it = set.begin(); it != set.end(); ++it) {
    if (*it == value) {
      set.erase(it);
      return true;
    }
  }
  return false;
}

bool SetHas(const json& set, const std::string& value) {
  if (!set.is_array()) return false;
  for (const auto& v : set) {
    if (v == value) return true;
  }
  return false;
}

json MaskSecrets(json state) {
  static const char* kSecret[] = {"PrivateKey", "SecretAccessKey", "SessionToken", "privateKeyPem", "secret"};
  if (state.is_object()) {
    for (auto it = state.begin(); it != state.end(); ++it) {
      bool secret = false;
      for (const char* name : kSecret) secret = secret || it.key() == name;
      // Names match exactly and case-sensitively. Null values stay null, so an absent secret still
      // reads as absent, and every other value is walked recursively.
      if (secret && !it->is_null()) {
        *it = "****";
      } else {
        *it = MaskSecrets(std::move(*it));
      }
    }
  } else if (state.is_array()) {
    for (auto& e : state) e = MaskSecrets(std::move(e));
  }
  return state;
}

}  // namespace emulator
