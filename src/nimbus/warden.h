// Warden, the identity and access service ("warden"): roles, managed policies and their
// attachments, with their request and reply records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::warden {

// Roles.

struct CreateRoleInput {
  // Empty by default. The input records pass no kRequired flag, so an empty field is not flagged
  // here.
  std::string role_name{};
  std::string assume_role_policy_document{};  // JSON text
  std::string description{};
  // Members lists each field with its wire name and is shared by every visitor. S is a template
  // parameter, so s can be a const record or a mutable one. The order of the v calls is the order
  // the members are visited.
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleName", s.role_name);
    v("AssumeRolePolicyDocument", s.assume_role_policy_document);
    v("Description", s.description);
  }
  // PrintRecord builds the text from the same Members list, so a new field must be added there to
  // appear.
  std::string String() const { return PrintRecord(*this); }
};

struct Role {
  std::string role_name{};
  std::string zid{};
  std::string role_id{};
  std::string assume_role_policy_document{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // RoleName and Zid are passed with kRequired, while RoleId and AssumeRolePolicyDocument are
    // passed without it.
    v("RoleName", s.role_name, kRequired);
    v("Zid", s.zid, kRequired);
    v("RoleId", s.role_id);
    v("AssumeRolePolicyDocument", s.assume_role_policy_document);
  }
  std::string String() const { return PrintRecord(*this); }
};

// The reply of CreateRole and GetRole.
struct RoleOutput {
  Role role{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // The nested Role record is visited through its own Members.
    v("Role", s.role, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// GetRole and DeleteRole.
struct RoleNameInput {
  std::string role_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // GetRole and DeleteRole both send this single member.
    v("RoleName", s.role_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct RoleSummary {
  std::string role_name{};
  std::string zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleName", s.role_name, kRequired);
    v("Zid", s.zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListRolesOutput {
  std::vector<RoleSummary> roles{};
  // std::optional keeps an absent NextToken apart from an empty one.
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // A list of RoleSummary records, each visited through its own Members.
    v("Roles", s.roles, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Policies.

struct CreatePolicyInput {
  std::string policy_name{};
  std::string policy_document{};  // JSON text
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name);
    v("PolicyDocument", s.policy_document);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct Policy {
  std::string policy_name{};
  std::string zid{};
  std::string policy_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name, kRequired);
    v("Zid", s.zid, kRequired);
    v("PolicyId", s.policy_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreatePolicyOutput {
  Policy policy{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Policy", s.policy, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DeletePolicyInput {
  // DeletePolicy takes the policy's zid, as returned in Policy::zid by CreatePolicy, not its name.
  std::string policy_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyZid", s.policy_zid);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct PolicySummary {
  std::string policy_name{};
  std::string zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name, kRequired);
    v("Zid", s.zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListPoliciesOutput {
  std::vector<PolicySummary> policies{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Policies", s.policies, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// AttachRolePolicy and DetachRolePolicy.
struct RolePolicyInput {
  std::string role_name{};
  std::string policy_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleName", s.role_name);
    v("PolicyZid", s.policy_zid);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListRolePoliciesInput {
  std::string role_name{};
  std::optional<std::string> next_token{};
  // Both paging members are optional, so an unset value is left distinct from zero or an empty
  // token.
  std::optional<int> max_results{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleName", s.role_name);
    v("NextToken", s.next_token);
    v("MaxResults", s.max_results);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListRolePoliciesOutput {
  // Attach and Detach take a PolicyZid, while this reply lists policy names.
  std::vector<std::string> policy_names{};  // the policies attached to the role
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyNames", s.policy_names, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

class Client {
 public:
  // The service name "warden" is fixed here. The session is moved into the ServiceClient, and
  // session() reads it back from there.
  explicit Client(Session session) : service_(std::move(session), "warden") {}

  ApiResult<RoleOutput> CreateRole(const CreateRoleInput& in) const;
  ApiResult<RoleOutput> GetRole(const RoleNameInput& in) const;
  ApiResult<Empty> DeleteRole(const RoleNameInput& in) const;
  ApiResult<ListRolesOutput> ListRoles(const ListInput& in) const;

  ApiResult<CreatePolicyOutput> CreatePolicy(const CreatePolicyInput& in) const;
  ApiResult<Empty> DeletePolicy(const DeletePolicyInput& in) const;
  ApiResult<ListPoliciesOutput> ListPolicies(const ListInput& in) const;

  ApiResult<Empty> AttachRolePolicy(const RolePolicyInput& in) const;
  ApiResult<Empty> DetachRolePolicy(const RolePolicyInput& in) const;
  ApiResult<ListRolePoliciesOutput> ListRolePolicies(const ListRolePoliciesInput& in) const;

  const Session& session() const { return service_.session(); }

 private:
  // Every operation goes through this one ServiceClient, so all calls share its session.
  ServiceClient service_;
};

}  // namespace nimbus::warden
