// The IoT device registry ("iot"): things, keys and certificates, IoT policies, thing groups,
// role aliases and endpoint addresses, with their request and reply records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::iot {

// Certificates.

struct CreateKeysAndCertificateInput {
  // A plain bool rather than an optional, so the printed form always shows it; it stays false
  // unless set.
  bool set_as_active = false;
  // S is deduced as the record type, const when printing, so this one member list serves every
  // walker. Each v call pairs a wire name with a member in a fixed order.
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("SetAsActive", s.set_as_active);
  }
  // One-line text for log lines, built by PrintRecord from the Members list above.
  std::string String() const { return PrintRecord(*this); }
};

// Nested in CreateKeysAndCertificateOutput. It prints as {PublicKey: "...", PrivateKey:
// <redacted>}, because a Secret never shows a nonempty value.
struct KeyPair {
  std::string public_key{};
  // An empty Secret prints as "" rather than <redacted>, so a log line shows whether a key came
  // back without showing the key.
  Secret private_key{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PublicKey", s.public_key);
    // Only the private key is required: a reply without it fails to decode, while a missing public
    // key just leaves an empty string.
    v("PrivateKey", s.private_key, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateKeysAndCertificateOutput {
  // The ZID, not the ID, is what ThingPrincipalInput::principal and PolicyTargetInput::target
  // take.
  std::string certificate_zid{};
  std::string certificate_id{};
  std::string certificate_pem{};
  KeyPair key_pair{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CertificateZid", s.certificate_zid, kRequired);
    v("CertificateId", s.certificate_id, kRequired);
    v("CertificatePem", s.certificate_pem, kRequired);
    // Required as a whole, so a reply without a KeyPair object fails to decode.
    v("KeyPair", s.key_pair, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct UpdateCertificateInput {
  std::string certificate_id{};
  std::string new_status{};  // "ACTIVE", "INACTIVE", "REVOKED"
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Request members carry no Need; Need only decides whether a reply member may be missing.
    v("CertificateId", s.certificate_id);
    v("NewStatus", s.new_status);
  }
  std::string String() const { return PrintRecord(*this); }
};

// DescribeCertificate and DeleteCertificate.
struct CertificateIdInput {
  std::string certificate_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CertificateId", s.certificate_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CertificateDescription {
  std::string certificate_zid{};
  std::string certificate_id{};
  // Required here, whereas CertificateSummary::status in listings is optional and may come back
  // empty.
  std::string status{};
  std::string certificate_pem{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CertificateZid", s.certificate_zid, kRequired);
    v("CertificateId", s.certificate_id, kRequired);
    v("Status", s.status, kRequired);
    // Optional: an absent PEM decodes to an empty string rather than an error.
    v("CertificatePem", s.certificate_pem);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DescribeCertificateOutput {
  // The whole description sits in one required member, so a reply without it fails to decode.
  CertificateDescription certificate_description{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CertificateDescription", s.certificate_description, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CertificateSummary {
  std::string certificate_zid{};
  std::string certificate_id{};
  std::string status{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("CertificateZid", s.certificate_zid, kRequired);
    v("CertificateId", s.certificate_id, kRequired);
    v("Status", s.status);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListCertificatesOutput {
  // Required: a listing reply without a Certificates member fails to decode.
  std::vector<CertificateSummary> certificates{};
  // Absent or empty on the last page, where ForEachPage stops. Otherwise ForEachPage copies it
  // into the input's next_token for the next call.
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Certificates", s.certificates, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Things.

// CreateThing, DescribeThing and DeleteThing.
struct ThingNameInput {
  std::string thing_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingName", s.thing_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

// The reply of CreateThing and DescribeThing.
struct ThingOutput {
  std::string thing_name{};
  std::string thing_zid{};
  std::string thing_id{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingName", s.thing_name, kRequired);
    v("ThingZid", s.thing_zid, kRequired);
    // Optional, unlike the name and ZID, so it may be empty in both CreateThing and DescribeThing
    // replies.
    v("ThingId", s.thing_id);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Listing entries carry only the name and the ZID, and both must be present.
struct ThingSummary {
  std::string thing_name{};
  std::string thing_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingName", s.thing_name, kRequired);
    v("ThingZid", s.thing_zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListThingsOutput {
  std::vector<ThingSummary> things{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Things", s.things, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// AttachThingPrincipal and DetachThingPrincipal.
struct ThingPrincipalInput {
  std::string thing_name{};
  std::string principal{};  // certificate ZID
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingName", s.thing_name);
    v("Principal", s.principal);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListThingPrincipalsInput {
  std::string thing_name{};
  // Unset on the first call; ForEachPage fills it from each page's NextToken while thing_name
  // stays the same.
  std::optional<std::string> next_token{};
  // Left out of the printed form while unset, as every unset optional member is.
  std::optional<int> max_results{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingName", s.thing_name);
    v("NextToken", s.next_token);
    v("MaxResults", s.max_results);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListThingPrincipalsOutput {
  std::vector<std::string> principals{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Principals", s.principals, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// IoT policies.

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

// GetPolicy and DeletePolicy.
struct PolicyNameInput {
  std::string policy_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

// The reply of CreatePolicy and GetPolicy.
struct PolicyOutput {
  std::string policy_name{};
  std::string policy_zid{};
  std::string policy_document{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name, kRequired);
    v("PolicyZid", s.policy_zid, kRequired);
    // Optional in the reply, so it may be empty even when the name and ZID are present.
    v("PolicyDocument", s.policy_document);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct PolicySummary {
  std::string policy_name{};
  std::string policy_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name, kRequired);
    v("PolicyZid", s.policy_zid, kRequired);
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

// AttachPolicy and DetachPolicy.
struct PolicyTargetInput {
  std::string policy_name{};
  std::string target{};  // certificate ZID
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name);
    v("Target", s.target);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListTargetsForPolicyInput {
  // Paged like ListThingPrincipalsInput: only next_token changes from page to page.
  std::string policy_name{};
  std::optional<std::string> next_token{};
  std::optional<int> max_results{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("PolicyName", s.policy_name);
    v("NextToken", s.next_token);
    v("MaxResults", s.max_results);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListTargetsForPolicyOutput {
  std::vector<std::string> targets{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Targets", s.targets, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Thing groups.

// CreateThingGroup, DescribeThingGroup and DeleteThingGroup.
struct ThingGroupNameInput {
  // One name drives the create, describe and delete calls for a thing group.
  std::string thing_group_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingGroupName", s.thing_group_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

// The reply of CreateThingGroup and DescribeThingGroup.
struct ThingGroupOutput {
  std::string thing_group_name{};
  std::string thing_group_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingGroupName", s.thing_group_name, kRequired);
    v("ThingGroupZid", s.thing_group_zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Listing entries use the GroupName and GroupZid wire names, not the ThingGroup names that
// ThingGroupOutput uses.
struct GroupSummary {
  std::string group_name{};
  std::string group_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("GroupName", s.group_name, kRequired);
    v("GroupZid", s.group_zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListThingGroupsOutput {
  std::vector<GroupSummary> thing_groups{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingGroups", s.thing_groups, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// AddThingToThingGroup and RemoveThingFromThingGroup.
struct ThingGroupMemberInput {
  std::string thing_group_name{};
  std::string thing_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ThingGroupName", s.thing_group_name);
    v("ThingName", s.thing_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Role aliases.

struct CreateRoleAliasInput {
  std::string role_alias{};
  std::string role_zid{};
  // Optional; while unset it is left out of the printed form.
  std::optional<int> credential_duration_seconds{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleAlias", s.role_alias);
    v("RoleZid", s.role_zid);
    v("CredentialDurationSeconds", s.credential_duration_seconds);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateRoleAliasOutput {
  std::string role_alias{};
  std::string role_alias_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Only RoleAliasZid is required in this reply; the alias name may come back empty.
    v("RoleAlias", s.role_alias);
    v("RoleAliasZid", s.role_alias_zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// DescribeRoleAlias and DeleteRoleAlias.
struct RoleAliasInput {
  std::string role_alias{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleAlias", s.role_alias);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct RoleAliasDescription {
  std::string role_alias{};
  std::string role_alias_zid{};
  std::string role_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleAlias", s.role_alias);
    // As in CreateRoleAliasOutput, the ZID is the only member that must be present.
    v("RoleAliasZid", s.role_alias_zid, kRequired);
    v("RoleZid", s.role_zid);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DescribeRoleAliasOutput {
  RoleAliasDescription role_alias_description{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleAliasDescription", s.role_alias_description, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListRoleAliasesOutput {
  // Alias names only, as plain strings, with paging as in the other listings.
  std::vector<std::string> role_aliases{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("RoleAliases", s.role_aliases, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Endpoints.

inline constexpr const char* kDataEndpoint = "iot:Data-Merlo";
// One of the two values for DescribeEndpointInput::endpoint_type, next to kDataEndpoint.
inline constexpr const char* kCredentialProviderEndpoint = "iot:CredentialProvider";

struct DescribeEndpointInput {
  std::string endpoint_type{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("EndpointType", s.endpoint_type);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct DescribeEndpointOutput {
  std::string endpoint_address{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Required, so a reply without an address fails instead of yielding an empty host.
    v("EndpointAddress", s.endpoint_address, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Every method is const and only reads service_, sending one operation per call.
class Client {
 public:
  // Takes the session by value and moves it into the ServiceClient, under the service name "iot".
  explicit Client(Session session) : service_(std::move(session), "iot") {}

  ApiResult<CreateKeysAndCertificateOutput> CreateKeysAndCertificate(const CreateKeysAndCertificateInput& in) const;
  ApiResult<Empty> UpdateCertificate(const UpdateCertificateInput& in) const;
  ApiResult<DescribeCertificateOutput> DescribeCertificate(const CertificateIdInput& in) const;
  ApiResult<Empty> DeleteCertificate(const CertificateIdInput& in) const;
  ApiResult<ListCertificatesOutput> ListCertificates(const ListInput& in) const;

  ApiResult<ThingOutput> CreateThing(const ThingNameInput& in) const;
  ApiResult<ThingOutput> DescribeThing(const ThingNameInput& in) const;
  ApiResult<Empty> DeleteThing(const ThingNameInput& in) const;
  ApiResult<ListThingsOutput> ListThings(const ListInput& in) const;
  ApiResult<Empty> AttachThingPrincipal(const ThingPrincipalInput& in) const;
  ApiResult<Empty> DetachThingPrincipal(const ThingPrincipalInput& in) const;
  ApiResult<ListThingPrincipalsOutput> ListThingPrincipals(const ListThingPrincipalsInput& in) const;

  ApiResult<PolicyOutput> CreatePolicy(const CreatePolicyInput& in) const;
  ApiResult<PolicyOutput> GetPolicy(const PolicyNameInput& in) const;
  ApiResult<Empty> DeletePolicy(const PolicyNameInput& in) const;
  ApiResult<ListPoliciesOutput> ListPolicies(const ListInput& in) const;
  ApiResult<Empty> AttachPolicy(const PolicyTargetInput& in) const;
  ApiResult<Empty> DetachPolicy(const PolicyTargetInput& in) const;
  ApiResult<ListTargetsForPolicyOutput> ListTargetsForPolicy(const ListTargetsForPolicyInput& in) const;

  ApiResult<ThingGroupOutput> CreateThingGroup(const ThingGroupNameInput& in) const;
  ApiResult<ThingGroupOutput> DescribeThingGroup(const ThingGroupNameInput& in) const;
  ApiResult<Empty> DeleteThingGroup(const ThingGroupNameInput& in) const;
  ApiResult<ListThingGroupsOutput> ListThingGroups(const ListInput& in) const;
  ApiResult<Empty> AddThingToThingGroup(const ThingGroupMemberInput& in) const;
  ApiResult<Empty> RemoveThingFromThingGroup(const ThingGroupMemberInput& in) const;

  ApiResult<CreateRoleAliasOutput> CreateRoleAlias(const CreateRoleAliasInput& in) const;
  ApiResult<DescribeRoleAliasOutput> DescribeRoleAlias(const RoleAliasInput& in) const;
  ApiResult<Empty> DeleteRoleAlias(const RoleAliasInput& in) const;
  ApiResult<ListRoleAliasesOutput> ListRoleAliases(const ListInput& in) const;

  ApiResult<DescribeEndpointOutput> DescribeEndpoint(const DescribeEndpointInput& in) const;

  // Exposes the session held by service_, which can be handed to iotdata::SessionForEndpoint
  // together with a DescribeEndpoint address.
  const Session& session() const { return service_.session(); }

 private:
  ServiceClient service_;
};

}  // namespace nimbus::iot
