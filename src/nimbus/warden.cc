/*
 * Each Client method passes its input record and the operation's name to CallOperation on the
 * shared ServiceClient, with the reply type given as the template argument. Operations that return
 * nothing use Empty. No method adds validation or other logic of its own.
 */
#include "nimbus/warden.h"

#include "nimbus/record_json.h"

namespace nimbus::warden {

ApiResult<RoleOutput> Client::CreateRole(const CreateRoleInput& in) const {
  return CallOperation<RoleOutput>(service_, "CreateRole", in);
}

ApiResult<RoleOutput> Client::GetRole(const RoleNameInput& in) const {
  return CallOperation<RoleOutput>(service_, "GetRole", in);
}

// DeleteRole shares RoleNameInput with GetRole; only the operation name and reply type differ.
ApiResult<Empty> Client::DeleteRole(const RoleNameInput& in) const {
  return CallOperation<Empty>(service_, "DeleteRole", in);
}

ApiResult<ListRolesOutput> Client::ListRoles(const ListInput& in) const {
  return CallOperation<ListRolesOutput>(service_, "ListRoles", in);
}

ApiResult<CreatePolicyOutput> Client::CreatePolicy(const CreatePolicyInput& in) const {
  return CallOperation<CreatePolicyOutput>(service_, "CreatePolicy", in);
}

// Policies are deleted by their zid, not by the name given to CreatePolicy.
ApiResult<Empty> Client::DeletePolicy(const DeletePolicyInput& in) const {
  return CallOperation<Empty>(service_, "DeletePolicy", in);
}

ApiResult<ListPoliciesOutput> Client::ListPolicies(const ListInput& in) const {
  return CallOperation<ListPoliciesOutput>(service_, "ListPolicies", in);
}

ApiResult<Empty> Client::AttachRolePolicy(const RolePolicyInput& in) const {
  return CallOperation<Empty>(service_, "AttachRolePolicy", in);
}

ApiResult<Empty> Client::DetachRolePolicy(const RolePolicyInput& in) const {
  return CallOperation<Empty>(service_, "DetachRolePolicy", in);
}

ApiResult<ListRolePoliciesOutput> Client::ListRolePolicies(const ListRolePoliciesInput& in) const {
  return CallOperation<ListRolePoliciesOutput>(service_, "ListRolePolicies", in);
}

}  // namespace nimbus::warden
