// The runtime's cloud identity and its configuration on the device: a thing with its
// certificate and policies, the token-exchange role and role alias, membership in the shared
// thing group, the Flit role, and their removal. Every name is recorded before its resource is
// created, so a clean-up started at any moment can try to delete all of them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fernqual/cloud/fernleaf_utils.h"
#include "fernqual/cloud/flit_utils.h"
#include "fernqual/cloud/iot_utils.h"
#include "fernqual/cloud/warden_utils.h"
#include "fernqual/common/journal.h"
#include "fernqual/common/timeout_sleep.h"
#include "fernqual/device/cli_actions.h"
#include "fernqual/product/fl_nucleus.h"
#include "fernqual/program/user_data.h"
#include "nimbus/service_client.h"

namespace fernqual::product {

inline constexpr const char* kThingGroupName = "vetra-flv2-test-group";
inline constexpr const char* kNucleusComponent = "nimbus.fernleaf.Nucleus";
inline constexpr const char* kCliComponent = "nimbus.fernleaf.Cli";

struct ProvisionedResources {
  cloud::Thing IotThing;  // ThingName is set before the thing is created, the rest as it comes
  std::string ResourceSuffix;
  std::string TesIotPolicyName;
  std::string TesRoleName;
  std::string TesRoleAliasName;
  std::string TesRolePolicyName;
  std::string TesRolePolicyZid;
  std::string TesRoleAliasPolicyName;
  std::string TesCloudArtifactRolePolicyName;
  std::string TesCloudArtifactRolePolicyZid;
  std::string FlitRoleName;
  std::string FlitRoleZid;
  std::optional<cloud::Flit> FlitFunction;
  std::string CliDeploymentId;
  std::vector<cloud::FLV2DeploymentComponent> CliDeploymentComponents;
  std::string NucleusVersion;
  // The thing as a member of the shared group, and as the core device the runtime registers.
  std::string ThingGroupMember;
  std::string CoreDeviceName;
};

// The record of a killed run's resources, rebuilt from the names its journal holds: the
// clean-up then deletes exactly those.
ProvisionedResources ResourcesFromJournal(const std::vector<localapi::JournalEntry>& entries);

// Fixed by the build or the environment.
struct ProvisioningSettings {
  std::string envStage = "prod";
  // Trust principals of the token-exchange role and of the Flit role.
  std::string credentialsPrincipal = "credentials.iot.cumulo.com";
  std::string flitPrincipal = "flit.cumulo.com";
  std::string region;     // NIMBUS_REGION
  std::string rootCaUrl;  // .../repository/CumuloRootCA1.pem
};
// The build's settings: the region from NIMBUS_REGION, the root CA address from the endpoints.
base::Result<ProvisioningSettings> DefaultProvisioningSettings();

// The runtime's initial configuration; values are inserted as they are.
inline constexpr const char* kNucleusConfigTemplate =
    "---\n"
    "system:\n"
    "  rootpath: {{.root_path}}\n"
    "  thingName: {{.thing_name}}\n"
    "  privateKeyPath: {{.private_key_path}}\n"
    "  rootCaPath: {{.root_ca_path}}\n"
    "  certificateFilePath: {{.thing_cert_path}}\n"
    "services:\n"
    "  main:\n"
    "    lifecycle: {}\n"
    "  nimbus.fernleaf.Nucleus:\n"
    "    configuration:\n"
    "      nimbusRegion: {{.nimbus_region}}\n"
    "      envStage: {{.env_stage}}\n"
    "      iotCredEndpoint: {{.iot_cred_endpoint}}\n"
    "      iotDataEndpoint: {{.iot_data_endpoint}}\n"
    "      iotRoleAlias: {{.role_alias}}\n"
    "      deploymentPollingFrequencySeconds: 1\n"
    "      runWithDefault:\n"
    "        posixUser: {{.posixUser}}";

// The policy documents, as sent.
std::string ThingPolicyDocument();
std::string TesRolePolicyDocument();
std::string CloudArtifactPolicyDocument();
std::string RoleTrustPolicyDocument(const std::string& principal);
std::string RoleAliasPolicyDocument(const std::string& roleAliasZid);

class ProvisioningHelperI {
 public:
  virtual ~ProvisioningHelperI() = default;
  virtual base::Status CleanupProvisionedTestResources() = 0;
  virtual base::Status ConfigureProvisioningInDUT() = 0;
  virtual cloud::FLv2UtilsClient& GetFLv2Client() = 0;
  virtual cloud::IotUtilsClient& GetIotClient() = 0;
  // The live record, shared with the test's deployment objects.
  virtual ProvisionedResources& GetProvisionedResources() = 0;
  // Changes the record under the lock that a clean-up started by a cancellation takes.
  virtual void UpdateProvisionedResources(const std::function<void(ProvisionedResources&)>& change) = 0;
  virtual base::Status ProvisionFlitRole() = 0;
  virtual base::Status ProvisionTestResources(bool deployCli) = 0;
  // Where names go before their resources are created; none when the program keeps none.
  virtual const Journal& GetJournal() const = 0;
};

// What the helper works with; tests point the session at a local cloud and inject the pauses.
struct ProvisioningDeps {
  nimbus::Session session{};  // IoT, Warden and Flit clients
  std::optional<cloud::FLv2UtilsClient> flv2{};  // empty: a client on `session`
  std::optional<cloud::FlitUtilsClient> flit{};  // empty: a client on `session`
  std::shared_ptr<FlNucleusI> nucleus{};       // empty: a FlNucleus for the user data
  ProvisioningSettings settings{};
  std::shared_ptr<Clock> clock{};              // empty: real time
  std::function<base::Result<std::string>(const std::string&)> download{};  // empty: GetContentFromURL
  std::string resourceSuffix{};                // empty: NewResourceName()
  Journal journal{};                           // empty: names are kept in memory only
};

std::shared_ptr<ProvisioningHelperI> NewProvisioningHelper(const UserDataConfig& userData,
                                                           std::shared_ptr<device::CliActionsI> handle,
                                                           ProvisioningDeps deps);
// On a new cloud session with the build's settings.
base::Result<std::shared_ptr<ProvisioningHelperI>> NewProvisioningHelper(const UserDataConfig& userData,
                                                                         std::shared_ptr<device::CliActionsI> handle,
                                                                         Journal journal = {});

}  // namespace fernqual::product
