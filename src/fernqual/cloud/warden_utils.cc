/*
 * Wraps the Warden client for roles, policies and their attachments. Each public method first
 * calls Client(), which yields the held client or the NotInitialized error, then sends one
 * request. A cloud failure is converted with ToError(), and on success the response is logged at
 * debug level before the needed fields are returned. Policies are addressed by ZID for attach,
 * detach and delete, and GetPolicyZid turns a policy name into that ZID.
 */
#include "fernqual/cloud/warden_utils.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/uninitialized.h"

namespace fernqual::cloud {

namespace {

// Debug-level console logging shared by the helpers below.
void Debug(const std::string& msg) { base::log::Console()->Debug(msg); }

}  // namespace

base::Result<const nimbus::warden::Client*> WardenUtilsClient::Client() const {
  // An empty optional means the helper was built with std::nullopt; the pointer returned is valid
  // only while this helper lives.
  if (!client_) return base::Err(NotInitialized("Warden"));
  return &*client_;
}

base::Status WardenUtilsClient::AttachPolicyToRole(const std::string& role, const std::string& policy_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->AttachRolePolicy({.role_name = role, .policy_zid = policy_zid});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Attach role reposne %v", out->String()));
  return base::Ok();
}

base::Result<bool> WardenUtilsClient::CheckIfRoleHasPolicyAttached(const std::string& role,
                                                                   const std::string& policy) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->ListRolePolicies({.role_name = role});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Get policies attached to role output %v", out->String()));
  // The name must match exactly and case-sensitively; a role with no listed policies gives false,
  // not an error.
  return std::ranges::find(out->policy_names, policy) != out->policy_names.end();
}

base::Result<std::string> WardenUtilsClient::CreatePolicy(const std::string& name, const std::string& document) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->CreatePolicy({.policy_name = name, .policy_document = document});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Create policy reposne %v", out->String()));
  // The ZID is read from the policy object nested in the create response.
  return out->policy.zid;
}

base::Result<WardenRole> WardenUtilsClient::CreateRole(const std::string& name, const std::string& trust_document,
                                                       const std::string& description) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->CreateRole(
      {.role_name = name, .assume_role_policy_document = trust_document, .description = description});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Create Warden role reposne %v", out->String()));
  // Only the ZID and name are kept from the created role; the rest of the response is only logged.
  return WardenRole{.Zid = out->role.zid, .Name = out->role.role_name};
}

base::Status WardenUtilsClient::DeleteRole(const std::string& name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto out = (*c)->DeleteRole({.role_name = name}); !out) return base::Err(out.error().ToError());
  Debug("Role deleted");
  return base::Ok();
}

base::Status WardenUtilsClient::DeleteRolePolicy(const std::string& policy_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto out = (*c)->DeletePolicy({.policy_zid = policy_zid}); !out) return base::Err(out.error().ToError());
  Debug("Role policy deleted");
  return base::Ok();
}

base::Status WardenUtilsClient::DetachRolePolicy(const std::string& role, const std::string& policy_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto out = (*c)->DetachRolePolicy({.role_name = role, .policy_zid = policy_zid}); !out) {
    return base::Err(out.error().ToError());
  }
  Debug("Role policy detached");
  return base::Ok();
}

base::Result<WardenRole> WardenUtilsClient::GetWardenRole(const std::string& name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->GetRole({.role_name = name});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Get Warden role reposne %v", out->String()));
  // Built the same way as in CreateRole, so callers get the same two fields whether the role was
  // just created or looked up.
  return WardenRole{.Zid = out->role.zid, .Name = out->role.role_name};
}

base::Result<std::string> WardenUtilsClient::GetPolicyZid(const std::string& name) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // The empty request applies no filter, so the name is matched in the loop below.
  auto out = (*c)->ListPolicies({});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("List policies output %v", out->String()));
  // Linear scan in listing order; the first exact name match wins, so with duplicates the earlier
  // entry is returned.
  for (const auto& p : out->policies) {
    if (p.policy_name == name) return p.zid;
  }
  // No match is still a success with an empty ZID, so callers must test for "" rather than for an
  // error.
  return std::string();
}

}  // namespace fernqual::cloud
