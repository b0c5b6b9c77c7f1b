// The IoT helpers: things with their keys and certificates, IoT policies, thing groups, role
// aliases, endpoint addresses, and the data plane helper that publishes to a topic.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "nimbus/iot.h"
#include "nimbus/iotdata.h"

namespace fernqual::cloud {

// A thing made with its own certificate. The certificate and private key texts are returned
// by the cloud once only; String() never shows the private key.
struct Thing {
  std::string ThingZid{};
  std::string ThingName{};
  std::string CertificateZid{};
  std::string CertificateId{};
  std::string CertificateContent{};
  std::string PrivateKeyContent{};

  std::string String() const;
};

class IoTDataPlaneClient {
 public:
  explicit IoTDataPlaneClient(nimbus::iotdata::Client client) : client_(std::move(client)) {}

  // Publishes with QoS 1.
  base::Status PublishToTopic(const std::string& topic, const std::string& payload) const;

 private:
  nimbus::iotdata::Client client_;
};

// A data plane helper for `endpoint` ("endPoint is empty" when it is), on a session like
// `session` (region, retry policy, transport) whose credentials come from the environment only.
base::Result<IoTDataPlaneClient> NewIoTDataPlaneClient(const std::string& endpoint, const nimbus::Session& session);

class IotUtilsClient {
 public:
  // Without a client every operation fails with "... service client has not been initialized".
  explicit IotUtilsClient(std::optional<nimbus::iot::Client> client) : client_(std::move(client)) {}

  base::Status AddThingToGroup(const std::string& group, const std::string& thing) const;
  base::Status AttachIotPolicyToCert(const std::string& policy, const std::string& certificate_zid) const;
  // Success when the policy exists; the look-up's error otherwise.
  base::Status CheckIfIotPolicyExist(const std::string& policy) const;
  // True when the group exists; false and the look-up's error otherwise.
  std::pair<bool, base::Status> CheckIfThingGroupExist(const std::string& group) const;
  base::Status CreateIotPolicy(const std::string& policy, const std::string& document) const;
  // The new alias's ZID.
  base::Result<std::string> CreateRoleAlias(const std::string& role_zid, const std::string& alias) const;
  // Keys and an active certificate, the thing, and the certificate attached to it; the first
  // failing call ends it. `made`, when given, sees the thing each time a piece of it comes to
  // exist, so that a caller can remove what a failure half-way left.
  base::Result<Thing> CreateThingAndCert(const std::string& thing_name,
                                         const std::function<void(const Thing&)>& made = {}) const;
  base::Status CreateThingGroup(const std::string& group) const;
  base::Status DeleteCertificate(const std::string& certificate_id) const;
  // The ZID of the certificate with that id (what the policy detaches take).
  base::Result<std::string> GetCertificateZid(const std::string& certificate_id) const;
  base::Status DeleteIotPolicy(const std::string& policy) const;
  base::Status DeleteRoleAlias(const std::string& alias) const;
  base::Status DeleteThing(const std::string& thing) const;
  base::Status DeleteThingGroup(const std::string& group) const;
  base::Status DetachIotPolicy(const std::string& policy, const std::string& target) const;
  base::Status DetachThingPrincipal(const std::string& thing, const std::string& principal) const;
  base::Result<std::string> GetEndpointAddress(const std::string& endpoint_type) const;
  // A data plane helper at the "iot:Data-Merlo" endpoint.
  base::Result<IoTDataPlaneClient> GetIotDataPlaneClient() const;
  base::Result<std::string> GetRoleAliasZid(const std::string& alias) const;
  base::Result<std::string> GetThingZid(const std::string& thing) const;
  base::Status RemoveThingFromThingGroup(const std::string& thing, const std::string& group) const;
  base::Status UpdateCertificate(const std::string& certificate_id, const std::string& new_status) const;

 private:
  base::Result<const nimbus::iot::Client*> Client() const;

  std::optional<nimbus::iot::Client> client_;
};

}  // namespace fernqual::cloud
