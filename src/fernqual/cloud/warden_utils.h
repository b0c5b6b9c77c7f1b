// The Warden helpers: roles, role policies and their attachments, and policy ZIDs by name.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "nimbus/warden.h"

namespace fernqual::cloud {

struct WardenRole {
  std::string Zid{};
  std::string Name{};
};

class WardenUtilsClient {
 public:
  // Without a client every operation fails with "... service client has not been initialized".
  explicit WardenUtilsClient(std::optional<nimbus::warden::Client> client) : client_(std::move(client)) {}

  base::Status AttachPolicyToRole(const std::string& role, const std::string& policy_zid) const;
  // Looks only at the first page of the role's policies.
  base::Result<bool> CheckIfRoleHasPolicyAttached(const std::string& role, const std::string& policy) const;
  // The new policy's ZID.
  base::Result<std::string> CreatePolicy(const std::string& name, const std::string& document) const;
  base::Result<WardenRole> CreateRole(const std::string& name, const std::string& trust_document,
                                      const std::string& description) const;
  base::Status DeleteRole(const std::string& name) const;
  base::Status DeleteRolePolicy(const std::string& policy_zid) const;
  base::Status DetachRolePolicy(const std::string& role, const std::string& policy_zid) const;
  base::Result<WardenRole> GetWardenRole(const std::string& name) const;
  // The ZID of the first policy of that name on the first page of the listing; "" when none.
  base::Result<std::string> GetPolicyZid(const std::string& name) const;

 private:
  base::Result<const nimbus::warden::Client*> Client() const;

  std::optional<nimbus::warden::Client> client_;
};

}  // namespace fernqual::cloud
