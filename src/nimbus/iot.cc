/*
 * Implements each device-registry operation of iot::Client as one CallOperation on service_, the
 * ServiceClient built for the "iot" service. Each call passes the operation's name and the input
 * record. The template argument picks the reply record: Empty for operations that answer an empty
 * object, otherwise a record whose kRequired members must be present for decoding to succeed. The
 * methods keep no state of their own and only read service_. List operations return a single page;
 * ForEachPage in paging.h walks the rest by feeding each NextToken back into the input.
 */
#include "nimbus/iot.h"

#include "nimbus/record_json.h"

namespace nimbus::iot {

ApiResult<CreateKeysAndCertificateOutput> Client::CreateKeysAndCertificate(const CreateKeysAndCertificateInput& in) const {
  // The reply carries the private key as a Secret, so printing the result shows <redacted> instead
  // of the key.
  return CallOperation<CreateKeysAndCertificateOutput>(service_, "CreateKeysAndCertificate", in);
}

ApiResult<Empty> Client::UpdateCertificate(const UpdateCertificateInput& in) const {
  // Empty as the reply type means only the error side of the result carries information.
  return CallOperation<Empty>(service_, "UpdateCertificate", in);
}

ApiResult<DescribeCertificateOutput> Client::DescribeCertificate(const CertificateIdInput& in) const {
  return CallOperation<DescribeCertificateOutput>(service_, "DescribeCertificate", in);
}

ApiResult<Empty> Client::DeleteCertificate(const CertificateIdInput& in) const {
  return CallOperation<Empty>(service_, "DeleteCertificate", in);
}

// One page per call; setting NextToken from the previous page asks for the next one.
ApiResult<ListCertificatesOutput> Client::ListCertificates(const ListInput& in) const {
  return CallOperation<ListCertificatesOutput>(service_, "ListCertificates", in);
}

// CreateThing and DescribeThing share ThingOutput, whose ThingName and ThingZid must be in the
// reply.
ApiResult<ThingOutput> Client::CreateThing(const ThingNameInput& in) const {
  return CallOperation<ThingOutput>(service_, "CreateThing", in);
}

ApiResult<ThingOutput> Client::DescribeThing(const ThingNameInput& in) const {
  return CallOperation<ThingOutput>(service_, "DescribeThing", in);
}

ApiResult<Empty> Client::DeleteThing(const ThingNameInput& in) const {
  return CallOperation<Empty>(service_, "DeleteThing", in);
}

ApiResult<ListThingsOutput> Client::ListThings(const ListInput& in) const {
  return CallOperation<ListThingsOutput>(service_, "ListThings", in);
}

// The principal is a certificate ZID, such as CreateKeysAndCertificateOutput::certificate_zid, not
// the certificate ID.
ApiResult<Empty> Client::AttachThingPrincipal(const ThingPrincipalInput& in) const {
  return CallOperation<Empty>(service_, "AttachThingPrincipal", in);
}

ApiResult<Empty> Client::DetachThingPrincipal(const ThingPrincipalInput& in) const {
  return CallOperation<Empty>(service_, "DetachThingPrincipal", in);
}

ApiResult<ListThingPrincipalsOutput> Client::ListThingPrincipals(const ListThingPrincipalsInput& in) const {
  return CallOperation<ListThingPrincipalsOutput>(service_, "ListThingPrincipals", in);
}

ApiResult<PolicyOutput> Client::CreatePolicy(const CreatePolicyInput& in) const {
  return CallOperation<PolicyOutput>(service_, "CreatePolicy", in);
}

ApiResult<PolicyOutput> Client::GetPolicy(const PolicyNameInput& in) const {
  return CallOperation<PolicyOutput>(service_, "GetPolicy", in);
}

ApiResult<Empty> Client::DeletePolicy(const PolicyNameInput& in) const {
  return CallOperation<Empty>(service_, "DeletePolicy", in);
}

ApiResult<ListPoliciesOutput> Client::ListPolicies(const ListInput& in) const {
  return CallOperation<ListPoliciesOutput>(service_, "ListPolicies", in);
}

// The target is a certificate ZID, as for AttachThingPrincipal.
ApiResult<Empty> Client::AttachPolicy(const PolicyTargetInput& in) const {
  return CallOperation<Empty>(service_, "AttachPolicy", in);
}

ApiResult<Empty> Client::DetachPolicy(const PolicyTargetInput& in) const {
  return CallOperation<Empty>(service_, "DetachPolicy", in);
}

// Only next_token changes between pages under ForEachPage, so the policy name in the input stays
// the same on every call.
ApiResult<ListTargetsForPolicyOutput> Client::ListTargetsForPolicy(const ListTargetsForPolicyInput& in) const {
  return CallOperation<ListTargetsForPolicyOutput>(service_, "ListTargetsForPolicy", in);
}

ApiResult<ThingGroupOutput> Client::CreateThingGroup(const ThingGroupNameInput& in) const {
  return CallOperation<ThingGroupOutput>(service_, "CreateThingGroup", in);
}

ApiResult<ThingGroupOutput> Client::DescribeThingGroup(const ThingGroupNameInput& in) const {
  return CallOperation<ThingGroupOutput>(service_, "DescribeThingGroup", in);
}

ApiResult<Empty> Client::DeleteThingGroup(const ThingGroupNameInput& in) const {
  return CallOperation<Empty>(service_, "DeleteThingGroup", in);
}

ApiResult<ListThingGroupsOutput> Client::ListThingGroups(const ListInput& in) const {
  return CallOperation<ListThingGroupsOutput>(service_, "ListThingGroups", in);
}

ApiResult<Empty> Client::AddThingToThingGroup(const ThingGroupMemberInput& in) const {
  return CallOperation<Empty>(service_, "AddThingToThingGroup", in);
}

ApiResult<Empty> Client::RemoveThingFromThingGroup(const ThingGroupMemberInput& in) const {
  return CallOperation<Empty>(service_, "RemoveThingFromThingGroup", in);
}

ApiResult<CreateRoleAliasOutput> Client::CreateRoleAlias(const CreateRoleAliasInput& in) const {
  return CallOperation<CreateRoleAliasOutput>(service_, "CreateRoleAlias", in);
}

ApiResult<DescribeRoleAliasOutput> Client::DescribeRoleAlias(const RoleAliasInput& in) const {
  return CallOperation<DescribeRoleAliasOutput>(service_, "DescribeRoleAlias", in);
}

ApiResult<Empty> Client::DeleteRoleAlias(const RoleAliasInput& in) const {
  return CallOperation<Empty>(service_, "DeleteRoleAlias", in);
}

ApiResult<ListRoleAliasesOutput> Client::ListRoleAliases(const ListInput& in) const {
  return CallOperation<ListRoleAliasesOutput>(service_, "ListRoleAliases", in);
}

// With endpoint_type set to kDataEndpoint, the returned address is what
// iotdata::SessionForEndpoint takes.
ApiResult<DescribeEndpointOutput> Client::DescribeEndpoint(const DescribeEndpointInput& in) const {
  return CallOperation<DescribeEndpointOutput>(service_, "DescribeEndpoint", in);
}

}  // namespace nimbus::iot
