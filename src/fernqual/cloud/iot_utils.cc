/*
 * Wraps the IoT control-plane client and the data-plane client that publishes messages. Each
 * IotUtilsClient method follows the same path: Client() yields the held client or the
 * NotInitialized error, one request is sent, a failure becomes a base error through ToError() or
 * Check, and success is logged at debug level. CreateThingAndCert chains three requests and
 * reports progress through a callback. GetIotDataPlaneClient looks up the data endpoint before
 * building a data-plane client on a copy of this client's session.
 */
#include "fernqual/cloud/iot_utils.h"

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/uninitialized.h"
#include "nimbus/credentials.h"

namespace fernqual::cloud {

namespace iot = nimbus::iot;

namespace {

// Debug-level console logging shared by the helpers below.
void Debug(const std::string& msg) { base::log::Console()->Debug(msg); }

// The cloud error as the helpers return it.
template <typename T>
base::Status Check(const nimbus::ApiResult<T>& r) {
  // Reduces any API result to a status and drops the payload; used where only success or the
  // converted cloud error matters.
  if (!r) return base::Err(r.error().ToError());
  return base::Ok();
}

}  // namespace

std::string Thing::String() const {
  // Every field except the private key is quoted with %q. The key prints as an empty quoted string
  // when absent and as <redacted> otherwise, so logging a Thing never shows key material.
  return base::Sprintf(
      "{ThingZid: %q, ThingName: %q, CertificateZid: %q, CertificateId: %q, CertificateContent: %q, "
      "PrivateKeyContent: %s}",
      ThingZid, ThingName, CertificateZid, CertificateId, CertificateContent,
      PrivateKeyContent.empty() ? "\"\"" : "<redacted>");
}

base::Status IoTDataPlaneClient::PublishToTopic(const std::string& topic, const std::string& payload) const {
  // The payload goes out as a one-element body, and Check reduces the send's outcome to a status.
  return Check(client_.Publish({.topic = topic, .payload = {payload}, .qos = 1}));
}

base::Result<IoTDataPlaneClient> NewIoTDataPlaneClient(const std::string& endpoint, const nimbus::Session& session) {
  // Checked before any session work, so an empty address never reaches the endpoint redirection.
  if (endpoint.empty()) return base::Err("endPoint is empty");
  // Only the copy's credentials are replaced, so the session passed in keeps its own credentials.
  nimbus::Session s = session;
  s.credentials = nimbus::NewEnvCredentials();
  // The redirected session carries the endpoint; if redirection fails, its error is passed on
  // unchanged.
  auto directed = nimbus::iotdata::SessionForEndpoint(std::move(s), endpoint);
  if (!directed) return base::Err(directed.error());
  return IoTDataPlaneClient(nimbus::iotdata::Client(std::move(*directed)));
}

base::Result<const iot::Client*> IotUtilsClient::Client() const {
  // An empty optional means the helper was built with std::nullopt; the pointer returned is valid
  // only while this helper lives.
  if (!client_) return base::Err(NotInitialized("IoT"));
  return &*client_;
}

base::Status IotUtilsClient::AddThingToGroup(const std::string& group, const std::string& thing) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  Debug("Adding thing into a Thing Group...");
  auto out = (*c)->AddThingToThingGroup({.thing_group_name = group, .thing_name = thing});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Add thing to group with response %v", out->String()));
  return base::Ok();
}

base::Status IotUtilsClient::AttachIotPolicyToCert(const std::string& policy, const std::string& certificate_zid) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // Check turns a failed attach into the converted cloud error, which is returned before anything
  // is logged.
  if (auto s = Check((*c)->AttachPolicy({.policy_name = policy, .target = certificate_zid})); !s) return s;
  Debug("Attached policy to certificate");
  return base::Ok();
}

base::Status IotUtilsClient::CheckIfIotPolicyExist(const std::string& policy) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->GetPolicy({.policy_name = policy})); !s) return s;
  Debug(base::Sprintf("Found IoT policy %s", policy));
  return base::Ok();
}

std::pair<bool, base::Status> IotUtilsClient::CheckIfThingGroupExist(const std::string& group) const {
  auto c = Client();
  if (!c) return {false, base::Err(c.error())};
  // Any look-up failure, a missing group included, yields false with that error. The flag alone
  // therefore does not separate absence from other failures.
  if (auto s = Check((*c)->DescribeThingGroup({.thing_group_name = group})); !s) return {false, s};
  Debug(base::Sprintf("IoT Thing Group %s already existed", group));
  return {true, base::Ok()};
}

base::Status IotUtilsClient::CreateIotPolicy(const std::string& policy, const std::string& document) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->CreatePolicy({.policy_name = policy, .policy_document = document})); !s) return s;
  Debug(base::Sprintf("Created new IoT policy %s", policy));
  return base::Ok();
}

base::Result<std::string> IotUtilsClient::CreateRoleAlias(const std::string& role_zid, const std::string& alias) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->CreateRoleAlias({.role_alias = alias, .role_zid = role_zid});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Create role alias with response %v", out->String()));
  // The ZID comes straight from the create response; no second look-up is made.
  return out->role_alias_zid;
}

base::Result<Thing> IotUtilsClient::CreateThingAndCert(const std::string& thing_name,
                                                       const std::function<void(const Thing&)>& made) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  Debug("Creating keys and certificate...");
  // Keys and certificate are created first, and created active, so the certificate works as soon
  // as it is attached.
  auto keys = (*c)->CreateKeysAndCertificate({.set_as_active = true});
  if (!keys) return base::Err(keys.error().ToError());
  Thing t{.ThingName = thing_name,
          .CertificateZid = keys->certificate_zid,
          .CertificateId = keys->certificate_id,
          .CertificateContent = keys->certificate_pem,
          .PrivateKeyContent = keys->key_pair.private_key.value};
  // First report: the certificate exists but the thing does not, so ThingZid is still empty. A
  // caller cleaning up after a later failure sees only the certificate here.
  if (made) made(t);
  Debug(base::Sprintf("Creating IoT Thing %s", thing_name));
  auto thing = (*c)->CreateThing({.thing_name = thing_name});
  if (!thing) return base::Err(thing.error().ToError());
  // The thing's ZID and the name the cloud returned replace the values taken from the request.
  t.ThingZid = thing->thing_zid;
  t.ThingName = thing->thing_name;
  // Second report: the thing and the certificate both exist but are not yet attached to each
  // other.
  if (made) made(t);
  Debug("Attach certificate to IoT thing...");
  // The certificate is attached by its ZID. If this fails the error is returned and both resources
  // remain; the caller knows of them only through the second report.
  if (auto s = Check((*c)->AttachThingPrincipal({.thing_name = thing_name, .principal = keys->certificate_zid})); !s) {
    return base::Err(s.error());
  }
  return t;
}

base::Status IotUtilsClient::CreateThingGroup(const std::string& group) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->CreateThingGroup({.thing_group_name = group})); !s) return s;
  Debug(base::Sprintf("Created Iot Thing Group %s", group));
  return base::Ok();
}

base::Result<std::string> IotUtilsClient::GetCertificateZid(const std::string& certificate_id) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DescribeCertificate({.certificate_id = certificate_id});
  if (!out) return base::Err(out.error().ToError());
  // The ZID sits inside the certificate description, not at the top of the response.
  return out->certificate_description.certificate_zid;
}

base::Status IotUtilsClient::DeleteCertificate(const std::string& certificate_id) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DeleteCertificate({.certificate_id = certificate_id})); !s) return s;
  Debug("Deleted certificate");
  return base::Ok();
}

base::Status IotUtilsClient::DeleteIotPolicy(const std::string& policy) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DeletePolicy({.policy_name = policy})); !s) return s;
  Debug("Deleted iot policy");
  return base::Ok();
}

base::Status IotUtilsClient::DeleteRoleAlias(const std::string& alias) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DeleteRoleAlias({.role_alias = alias})); !s) return s;
  Debug("Deleted roleAlias");
  return base::Ok();
}

base::Status IotUtilsClient::DeleteThing(const std::string& thing) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DeleteThing({.thing_name = thing})); !s) return s;
  Debug("Deleted thing");
  return base::Ok();
}

base::Status IotUtilsClient::DeleteThingGroup(const std::string& group) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DeleteThingGroup({.thing_group_name = group})); !s) return s;
  Debug("Deleted thingGroup");
  return base::Ok();
}

base::Status IotUtilsClient::DetachIotPolicy(const std::string& policy, const std::string& target) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  if (auto s = Check((*c)->DetachPolicy({.policy_name = policy, .target = target})); !s) return s;
  Debug("Deleted iot policy");
  return base::Ok();
}

base::Status IotUtilsClient::DetachThingPrincipal(const std::string& thing, const std::string& principal) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // Returns Check's status directly and logs nothing, unlike the other detach and delete helpers.
  return Check((*c)->DetachThingPrincipal({.thing_name = thing, .principal = principal}));
}

base::Result<std::string> IotUtilsClient::GetEndpointAddress(const std::string& endpoint_type) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DescribeEndpoint({.endpoint_type = endpoint_type});
  if (!out) return base::Err(out.error().ToError());
  Debug("Get endpointAddress");
  return out->endpoint_address;
}

base::Result<IoTDataPlaneClient> IotUtilsClient::GetIotDataPlaneClient() const {
  // GetEndpointAddress fails with NotInitialized when client_ is empty, so the client_ dereference
  // below runs only when a client is held.
  auto address = GetEndpointAddress(iot::kDataEndpoint);
  if (!address) return base::Err(address.error());
  // The data-plane helper reuses this client's session settings, but NewIoTDataPlaneClient swaps
  // in credentials from the environment.
  return NewIoTDataPlaneClient(*address, client_->session());
}

base::Result<std::string> IotUtilsClient::GetRoleAliasZid(const std::string& alias) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DescribeRoleAlias({.role_alias = alias});
  if (!out) return base::Err(out.error().ToError());
  Debug("Got roleAlias Zid");
  return out->role_alias_description.role_alias_zid;
}

base::Result<std::string> IotUtilsClient::GetThingZid(const std::string& thing) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  auto out = (*c)->DescribeThing({.thing_name = thing});
  if (!out) return base::Err(out.error().ToError());
  Debug(base::Sprintf("Querying thing ZID with response %v", out->String()));
  return out->thing_zid;
}

base::Status IotUtilsClient::RemoveThingFromThingGroup(const std::string& thing, const std::string& group) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // Parameters arrive thing first and group second; the request fields are set by name, so the
  // order does not carry over.
  if (auto s = Check((*c)->RemoveThingFromThingGroup({.thing_group_name = group, .thing_name = thing})); !s) return s;
  Debug("Deleted iot policy");
  return base::Ok();
}

base::Status IotUtilsClient::UpdateCertificate(const std::string& certificate_id, const std::string& new_status) const {
  auto c = Client();
  if (!c) return base::Err(c.error());
  // new_status is passed through as given; no value is checked here.
  if (auto s = Check((*c)->UpdateCertificate({.certificate_id = certificate_id, .new_status = new_status})); !s) {
    return s;
  }
  Debug("Updated certificate");
  return base::Ok();
}

}  // namespace fernqual::cloud
