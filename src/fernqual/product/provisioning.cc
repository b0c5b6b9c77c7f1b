/*
 * Creates, configures and removes the cloud identity that the runtime on the device needs: an IoT
 * thing with its certificate and policies, a token-exchange role with its alias and policies, an
 * optional CLI deployment and a Flit role. ProvisionTestResources fixes all of its names first. It
 * writes each name to the journal before the call that creates it, and records each result into a
 * mutex-guarded ProvisionedResources. CleanupProvisionedTestResources works from a snapshot of
 * that record, so it can run after a half-way failure, from a cancellation, or on resources
 * rebuilt by ResourcesFromJournal. ConfigureProvisioningInDUT renders the runtime config from
 * those resources and installs the CA, key, certificate and config on the device through scratch
 * files.
 */
#include "fernqual/product/provisioning.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/log.h"
#include "base/shell_quote.h"
#include "fernqual/cloud/resource_name.h"
#include "fernqual/cloud/session.h"
#include "fernqual/common/strings.h"
#include "fernqual/common/timeouts.h"
#include "nimbus/endpoints.h"
#include "nimbus/env.h"
#include "nimbus/iot.h"

namespace fernqual::product {

namespace {

using json = nlohmann::ordered_json;
using base::Sprintf;

// Used as the Version field of each policy document built below.
constexpr const char* kPolicyVersion = "2012-10-17";
constexpr const char* kTesRoleDescription =
    "Role for FernleafV2 IoT things to interact with Nimbus services using token exchange service";
constexpr const char* kFlitRoleDescription = "Role for Flit to interact with Nimbus Flit services";
// Where the private key waits between the host and its place under the runtime root: a folder
// only its owner may enter, removed right after the copy.
constexpr const char* kKeyStagingDir = "keys";

// Fetched anew in each method rather than stored, so every method writes to the console logger.
std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

// The single implementation of ProvisioningHelperI. Every cloud client shares the one session from
// the deps. The flv2, flit, nucleus, clock and download dependencies fall back to defaults when
// the deps leave them unset, which is how tests swap in fakes. nucleus_ is built from userData_
// and handle_, and this only works because those two members are declared, and so initialized,
// before it.
class ProvisioningHelper : public ProvisioningHelperI {
 public:
  ProvisioningHelper(UserDataConfig userData, std::shared_ptr<device::CliActionsI> handle, ProvisioningDeps deps)
      : userData_(std::move(userData)),
        handle_(std::move(handle)),
        settings_(std::move(deps.settings)),
        flv2_(deps.flv2 ? std::move(*deps.flv2) : cloud::FLv2UtilsClient(nimbus::fernleaf::Client(deps.session))),
        warden_(nimbus::warden::Client(deps.session)),
        iot_(nimbus::iot::Client(deps.session)),
        flit_(deps.flit ? std::move(*deps.flit) : cloud::FlitUtilsClient(nimbus::flit::Client(deps.session))),
        nucleus_(deps.nucleus ? std::move(deps.nucleus) : std::make_shared<FlNucleus>(userData_, handle_)),
        sleeper_(deps.clock ? deps.clock : RealClock()),
        download_(deps.download ? std::move(deps.download) : GetContentFromURL),
        suffix_(std::move(deps.resourceSuffix)),
        journal_(std::move(deps.journal)) {}

  cloud::FLv2UtilsClient& GetFLv2Client() override { return flv2_; }
  cloud::IotUtilsClient& GetIotClient() override { return iot_; }
  ProvisionedResources& GetProvisionedResources() override { return res_; }
  // Runs the change under mu_ through Record, so an outside update cannot interleave with the
  // helper's own writes.
  void UpdateProvisionedResources(const std::function<void(ProvisionedResources&)>& change) override {
    Record(change);
  }

  base::Status ProvisionTestResources(bool deployCli) override;
  base::Status ConfigureProvisioningInDUT() override;
  base::Status ProvisionFlitRole() override;
  base::Status CleanupProvisionedTestResources() override;
  const Journal& GetJournal() const override { return journal_; }

 private:
  // Puts the kind and name into the journal. Callers return on failure, so nothing is created in
  // the cloud without its journal entry.
  base::Status Remember(const char* kind, const std::string& name) { return JournalRecord(journal_, kind, name); }
  base::Status SetupTesRole(const std::string& certificateZid);
  base::Status WriteAndInstall(const std::string& content, const std::string& staging, const std::string& target,
                               bool secret);
  base::Result<vetraclient::ExecuteOnDeviceResponse> Sudo(const std::string& command);
  base::Result<vetraclient::ExecuteOnDeviceResponse> Plain(const std::string& command);
  // A copy taken under the lock. Methods read names from the copy, so a concurrent clean-up that
  // holds res_ only briefly does not race with their reads.
  ProvisionedResources Snapshot() {
    std::lock_guard l(mu_);
    return res_;
  }
  template <typename F>
  void Record(F f) {
    std::lock_guard l(mu_);
    f(res_);
  }
  // The separator comes from the device handle, so staging and install paths follow the device's
  // OS rather than the host's.
  std::string Sep() { return handle_->OsPathSeparator(); }
  std::string RootFile(const std::string& name) { return userData_.ProductInstallRootPath + Sep() + name; }
  std::string ScratchFile(const std::string& name) { return userData_.DutTestResourceDirectory + Sep() + name; }

  UserDataConfig userData_;
  std::shared_ptr<device::CliActionsI> handle_;
  ProvisioningSettings settings_;
  cloud::FLv2UtilsClient flv2_;
  cloud::WardenUtilsClient warden_;
  cloud::IotUtilsClient iot_;
  cloud::FlitUtilsClient flit_;
  std::shared_ptr<FlNucleusI> nucleus_;
  TimeoutSleep sleeper_;
  std::function<base::Result<std::string>(const std::string&)> download_;
  std::string suffix_;
  Journal journal_;
  std::mutex mu_;  // guards res_ against a clean-up started by a cancellation
  ProvisionedResources res_;
};

// Get-or-create for the role, then the role alias, then the alias policy, and finally attaches
// that policy to the certificate. Each name is journalled before its lookup, so it is recorded
// even when the resource already existed and even when a creation succeeds but its reply is lost.
base::Status ProvisioningHelper::SetupTesRole(const std::string& certificateZid) {
  auto log = Log();
  const ProvisionedResources r = Snapshot();
  if (auto s = Remember(kJournalRole, r.TesRoleName); !s) return s;
  auto role = warden_.GetWardenRole(r.TesRoleName);
  if (!role) {
    log->Debug(Sprintf("TES role %s does not exist, creating role...", r.TesRoleName));
    role = warden_.CreateRole(r.TesRoleName, RoleTrustPolicyDocument(settings_.credentialsPrincipal),
                              kTesRoleDescription);
    // Returned without a prefix. The caller wraps every error from here with "encountered error
    // setting up IoT role for Tes", which the fault tests expect for CreateRole and
    // CreateRoleAlias.
    if (!role) return base::Err(role.error());
  }
  if (auto s = Remember(kJournalRoleAlias, r.TesRoleAliasName); !s) return s;
  auto aliasZid = iot_.GetRoleAliasZid(r.TesRoleAliasName);
  if (!aliasZid) {
    log->Debug(Sprintf("TES role alias %s does not exist, creating new alias...", r.TesRoleAliasName));
    log->Debug("Creating role alias...");
    // role->Zid comes from either the lookup or the creation above, whichever produced the role.
    aliasZid = iot_.CreateRoleAlias(role->Zid, r.TesRoleAliasName);
    if (!aliasZid) return base::Err(aliasZid.error());
    log->Debug(Sprintf("Created role alias: %s", r.TesRoleAliasName));
  }
  if (auto s = Remember(kJournalRoleAliasPolicy, r.TesRoleAliasPolicyName); !s) return s;
  if (!iot_.CheckIfIotPolicyExist(r.TesRoleAliasPolicyName)) {
    // The policy grants the right to assume a role with a certificate only on this alias's zid, so
    // the alias must exist before the policy does.
    if (auto s = iot_.CreateIotPolicy(r.TesRoleAliasPolicyName, RoleAliasPolicyDocument(*aliasZid)); !s) return s;
    log->Debug(Sprintf("Created IoT RoleAlias policy name: %s", r.TesRoleAliasPolicyName));
  }
  if (auto s = iot_.AttachIotPolicyToCert(r.TesRoleAliasPolicyName, certificateZid); !s) return s;
  log->Debug(Sprintf("Created IoT RoleAlias name: %s", r.TesRoleAliasName));
  return base::Ok();
}

base::Status ProvisioningHelper::ProvisionTestResources(bool deployCli) {
  auto log = Log();
  // Every name first: a clean-up from here on knows what to look for.
  std::string suffix = suffix_.empty() ? cloud::NewResourceName() : suffix_;
  log->Info(Sprintf("Created nimbus resource suffix: %v", suffix));
  Record([&](ProvisionedResources& r) {
    r.ResourceSuffix = suffix;
    r.IotThing.ThingName = "vetra-flv2-test-thing-" + suffix;
    r.TesIotPolicyName = "FernleafV2IoTThingPolicy-" + suffix;
    r.TesRoleName = "vetra-flv2-test-role-" + suffix;
    r.TesRoleAliasName = "vetra-flv2-test-role-alias-" + suffix;
    // Both policy names are built from full role names. For example, suffix vetra-42 gives
    // FernleafTESCertificatePolicyvetra-flv2-test-role-vetra-42.
    r.TesRolePolicyName = "FernleafTESCertificatePolicy" + r.TesRoleName;
    r.TesRoleAliasPolicyName = "FernleafTESCertificatePolicy" + r.TesRoleAliasName;
    r.TesCloudArtifactRolePolicyName = "vetra-flv2-testing-policy-" + suffix;
    // The group member and the core device share the thing's name, so clean-up can address each by
    // it.
    r.ThingGroupMember = r.IotThing.ThingName;
    r.CoreDeviceName = r.IotThing.ThingName;
  });
  // A local copy for the names. It is taken again after the thing is made, because the creation
  // callback replaces IotThing in res_.
  ProvisionedResources r = Snapshot();
  const std::string& thingName = r.IotThing.ThingName;
  // The core device appears once the runtime connects as the thing: it is named with it.
  if (auto s = Remember(kJournalThing, thingName); !s) return s;
  if (auto s = Remember(kJournalCoreDevice, r.CoreDeviceName); !s) return s;

  // Each piece is recorded as soon as it exists: a clean-up after a failure half-way, or one
  // started by a cancellation meanwhile, still finds the active certificate.
  auto thing = iot_.CreateThingAndCert(thingName, [&](const cloud::Thing& made) {
    Record([&](ProvisionedResources& x) { x.IotThing = made; });
    // Its id comes with the creation's reply: the journal has it as soon as this process does.
    if (auto s = Remember(kJournalCertificate, made.CertificateId); !s) log->Warn(s.error().message());
  });
  // Any failure inside CreateThingAndCert gets this message, including a failing thing creation or
  // principal attach.
  if (!thing) {
    std::string msg = Sprintf("Encountered error attaching Thing to Cert: %v", thing.error());
    log->Warn(msg);
    return base::Err(msg);
  }
  r = Snapshot();
  if (auto s = Remember(kJournalThingPolicy, r.TesIotPolicyName); !s) return s;
  // An existing policy of this name is reused rather than replaced.
  if (!iot_.CheckIfIotPolicyExist(r.TesIotPolicyName)) {
    if (auto s = iot_.CreateIotPolicy(r.TesIotPolicyName, ThingPolicyDocument()); !s)
      return base::Err(Sprintf("encountered error while creating Tes Iot Policy with err %v", s.error()));
  }
  if (auto s = iot_.AttachIotPolicyToCert(r.TesIotPolicyName, r.IotThing.CertificateZid); !s) {
    std::string msg = Sprintf("Encountered error attaching policy to Cert: %v", s.error());
    log->Warn(msg);
    return base::Err(msg);
  }
  log->Info(Sprintf("Created IoT Thing with thingName: %s", thingName));

  // The thing group is shared between runs. It is created only when missing and is never
  // journalled, so clean-up removes the membership but not the group.
  if (iot_.CheckIfThingGroupExist(kThingGroupName).first) {
    log->Info(Sprintf("Used existing IoT Thing Group with groupName: %s", kThingGroupName));
  } else {
    if (auto s = iot_.CreateThingGroup(kThingGroupName); !s) {
      log->Warn(Sprintf("Encountered error creating thing group %v", s.error()));
      return base::Err(Sprintf("encountered error creating thing group with err %v", s.error()));
    }
    log->Info(Sprintf("Created IoT Thing Group with groupName: %s", kThingGroupName));
  }
  if (auto s = Remember(kJournalGroupMembership, r.ThingGroupMember); !s) return s;
  if (auto s = iot_.AddThingToGroup(kThingGroupName, thingName); !s) {
    log->Warn(Sprintf("Encountered error adding thing to thing group %v", s.error()));
    return base::Err(Sprintf("encountered error adding thing to thing group with err %v", s.error()));
  }
  log->Debug("Added Thing into Thing Group");

  // Any failure from the role, alias or alias-policy chain is wrapped in the same prefix,
  // whichever step failed.
  if (auto s = SetupTesRole(r.IotThing.CertificateZid); !s) {
    log->Warn(Sprintf("Encountered error setting up Iot role for Tes %v", s.error()));
    return base::Err(Sprintf("encountered error setting up IoT role for Tes with err %v", s.error()));
  }

  // A failed policy creation is not an error by itself: the attach that follows fails then.
  if (auto s = Remember(kJournalRolePolicy, r.TesRolePolicyName); !s) return s;
  auto tesZid = warden_.CreatePolicy(r.TesRolePolicyName, TesRolePolicyDocument());
  if (!tesZid) {
    log->Debug(Sprintf("Warden policy named %s already exists. Please attach it to the Warden role if not already.",
                       r.TesRolePolicyName));
  } else {
    Record([&](ProvisionedResources& x) { x.TesRolePolicyZid = *tesZid; });
    log->Debug(Sprintf("Warden role policy for TES %s created.", r.TesRolePolicyName));
  }
  log->Debug("Attaching Warden role policy for TES to Warden role for TES...");
  // When the creation failed, the zid is empty and the attach goes ahead with it. The failure then
  // surfaces here, as the comment above the creation says.
  if (auto s = warden_.AttachPolicyToRole(r.TesRoleName, tesZid.value_or("")); !s) {
    log->Warn(Sprintf("Encountered error attaching Tes role to policy %v", s.error()));
    return base::Err(Sprintf("encountered error attaching Tes role to policy with err %v", s.error()));
  }

  // The same create-then-attach pattern as the TES policy, for the cloud-artifact policy.
  if (auto s = Remember(kJournalArtifactPolicy, r.TesCloudArtifactRolePolicyName); !s) return s;
  auto artifactZid = warden_.CreatePolicy(r.TesCloudArtifactRolePolicyName, CloudArtifactPolicyDocument());
  if (!artifactZid) {
    log->Debug(Sprintf(
        "Warden role policy(cloud artifact) named %s already exists. Please attach it to the Warden role if not already.",
        r.TesCloudArtifactRolePolicyName));
  } else {
    Record([&](ProvisionedResources& x) { x.TesCloudArtifactRolePolicyZid = *artifactZid; });
    log->Debug(Sprintf("Warden role policy(cloud artifact) for TES %s created.", r.TesCloudArtifactRolePolicyName));
  }
  log->Debug("Attaching Warden role policy for TES to Warden role for TES...");
  if (auto s = warden_.AttachPolicyToRole(r.TesRoleName, artifactZid.value_or("")); !s) {
    log->Warn(Sprintf("Encountered error attaching Tes Role to Tes Cloud artifact Policy %v", s.error()));
    return base::Err(Sprintf("encountered error attaching Tes Role to Tes Cloud artifact Policy with err %v", s.error()));
  }
  log->Debug("Attached policy to Warden role");

  // Every deployment needs a version, so an unreadable zip stops here.
  auto version = nucleus_->GetNucleusVersionVersion();
  if (!version) return base::Err(Sprintf("encountered error reading the Nucleus version with err %v", version.error()));
  Record([&](ProvisionedResources& x) { x.NucleusVersion = *version; });
  std::string cliVersion = *version;
  // Only in a dev build, and only when userdata names one, the CLI gets its own version. The
  // Nucleus component always keeps the version read from the zip.
  if (nimbus::BuildType() == "dev" && !userData_.FernleafCliVersion.empty()) cliVersion = userData_.FernleafCliVersion;

  // The Nucleus component is always first, so with the CLI added, the CLI is at index 1.
  std::vector<cloud::FLV2DeploymentComponent> components = {
      {.ComponentName = kNucleusComponent, .ComponentVersion = *version}};
  if (deployCli) {
    components.push_back({.ComponentName = kCliComponent, .ComponentVersion = cliVersion});
    // The deployment id is unknown until the reply arrives, so the journal holds the thing's zid
    // instead. Clean-up uses it to cancel every active deployment to that thing.
    if (auto s = Remember(kJournalDeployments, r.IotThing.ThingZid); !s) return s;
    auto id = flv2_.CreateCliDeployment(components, r.IotThing.ThingZid);
    if (!id) {
      log->Warn(Sprintf("Encountered error with Cli deployment. Please refer to VETRA documentation to ensure the "
                        "supported versions of Fernleaf Nucleus and Cli are configured in userdata.json %v",
                        id.error()));
      return base::Err(Sprintf("encountered error creating Cli deployment with err %v", id.error()));
    }
    Record([&](ProvisionedResources& x) {
      x.CliDeploymentId = *id;
      x.CliDeploymentComponents = components;
    });
    log->Debug(Sprintf("Created Cli component deployment with id: %s", *id));
    log->Info("Created Cli component deployment");
  } else {
    // No deployment is made here. Only the component list is recorded, so callers still see the
    // Nucleus version.
    Record([&](ProvisionedResources& x) { x.CliDeploymentComponents = components; });
    log->Info("Skipped Cli component deployment");
  }
  return base::Ok();
}

// Runs the command with the sudo prefix and turns a device error into a base::Error.
base::Result<vetraclient::ExecuteOnDeviceResponse> ProvisioningHelper::Sudo(const std::string& command) {
  device::CliCommand c;
  c.Command = command;
  c.CommandPrefix = device::kSudo;
  auto r = handle_->Execute(c);
  if (!r) return base::Err(base::Error(r.error()));
  return *r;
}

// The same as Sudo, without the prefix, for paths the device user owns.
base::Result<vetraclient::ExecuteOnDeviceResponse> ProvisioningHelper::Plain(const std::string& command) {
  device::CliCommand c;
  c.Command = command;
  auto r = handle_->Execute(c);
  if (!r) return base::Err(base::Error(r.error()));
  return *r;
}

// Writes the content to a scratch path on the device, then copies it to the target. For a secret,
// the staging folder is the part of staging before its last separator. For example,
// /home/dut/vetra/keys/privKey.key gives /home/dut/vetra/keys. That folder is made mode 700 and
// the file mode 600 before the copy. The target is set to 600 with sudo and the folder is deleted
// afterwards. Non-secret scratch copies are left in place.
base::Status ProvisioningHelper::WriteAndInstall(const std::string& content, const std::string& staging,
                                                 const std::string& target, bool secret) {
  const std::string& bb = userData_.BusyBoxExePath;
  if (secret) {
    std::string dir = staging.substr(0, staging.rfind(Sep()));
    if (auto s = Plain(Sprintf("%v mkdir -p -m 700 %v", bb, base::ShellQuote(dir))); !s) return base::Err(s.error());
    // mkdir -p leaves the mode of an existing folder unchanged, so this chmod sets 700 even when
    // the folder was already there.
    if (auto s = Plain(Sprintf("%v chmod 700 %v", bb, base::ShellQuote(dir))); !s) return base::Err(s.error());
  }
  if (auto s = handle_->WriteFileToDut(content, staging); !s) return s;
  if (secret) {
    if (auto s = Plain(Sprintf("%v chmod 600 %v", bb, base::ShellQuote(staging))); !s) return base::Err(s.error());
  }
  if (auto s = handle_->CopyFileWithinDUT(staging, target); !s) return s;
  if (secret) {
    if (auto s = Sudo(Sprintf("%v chmod 600 %v", bb, base::ShellQuote(target))); !s) return base::Err(s.error());
    std::string dir = staging.substr(0, staging.rfind(Sep()));
    if (auto s = handle_->Delete(dir); !s) return s;
  }
  return base::Ok();
}

// Both endpoints and the root CA are fetched before anything is written to the device, so a
// failure there touches nothing on the device.
base::Status ProvisioningHelper::ConfigureProvisioningInDUT() {
  auto data = iot_.GetEndpointAddress("iot:Data-Merlo");
  if (!data) return base::Err(data.error());
  auto rootCa = download_(settings_.rootCaUrl);
  if (!rootCa) return base::Err(rootCa.error());
  const ProvisionedResources r = Snapshot();
  auto cred = iot_.GetEndpointAddress("iot:CredentialProvider");
  if (!cred) return base::Err(cred.error());
  auto config = FormatString(kNucleusConfigTemplate, {
                                                         {"root_path", userData_.ProductInstallRootPath},
                                                         {"thing_name", r.IotThing.ThingName},
                                                         {"private_key_path", RootFile("privKey.key")},
                                                         {"root_ca_path", RootFile("rootCA.pem")},
                                                         {"thing_cert_path", RootFile("thingCert.crt")},
                                                         {"nimbus_region", settings_.region},
                                                         {"env_stage", settings_.envStage},
                                                         {"iot_cred_endpoint", *cred},
                                                         {"iot_data_endpoint", *data},
                                                         {"role_alias", r.TesRoleAliasName},
                                                         {"posixUser", device::kFlcUserSpec},
                                                     });
  if (!config) return base::Err(config.error());
  // Only the key is staged in its own subfolder, which WriteAndInstall creates and removes.
  const std::string keyStaging = ScratchFile(std::string(kKeyStagingDir) + Sep() + "privKey.key");
  if (auto s = WriteAndInstall(*rootCa, ScratchFile("rootCA.pem"), RootFile("rootCA.pem"), false); !s) return s;
  if (auto s = WriteAndInstall(r.IotThing.PrivateKeyContent, keyStaging, RootFile("privKey.key"), true); !s) return s;
  if (auto s = WriteAndInstall(r.IotThing.CertificateContent, ScratchFile("thingCert.crt"), RootFile("thingCert.crt"),
                               false);
      !s)
    return s;
  if (auto s = WriteAndInstall(*config, ScratchFile("config.yaml"), RootFile("config" + Sep() + "config.yaml"), false);
      !s)
    return s;
  // Runs last, after the new config is in place, and removes config.tlog from the runtime's config
  // folder.
  return handle_->Delete(RootFile("config" + Sep() + "config.tlog"));
}

// The role name comes from the suffix set by ProvisionTestResources. Called before it, the suffix
// is empty and the name ends in a bare hyphen.
base::Status ProvisioningHelper::ProvisionFlitRole() {
  auto log = Log();
  std::string name = "vetra-flv2-flit-role-" + Snapshot().ResourceSuffix;
  Record([&](ProvisionedResources& r) { r.FlitRoleName = name; });
  if (auto s = Remember(kJournalFlitRole, name); !s) return s;
  auto role = warden_.CreateRole(name, RoleTrustPolicyDocument(settings_.flitPrincipal), kFlitRoleDescription);
  if (!role) {
    log->Debug(Sprintf("Encountered error creating flit role with error: %v", role.error()));
    return base::Err(Sprintf("encountered error creating flit role with err %v", role.error()));
  }
  // A placeholder that the first check always replaces, since the loop runs at least once.
  base::Result<cloud::WardenRole> check = base::Err("not checked");
  // Up to three checks, each preceded by a pause of RoleCheckInterval, stopping at the first
  // success. With two failing reads the third succeeds after three sleeps, and with three failing
  // reads the method fails.
  for (int i = 0; i < 3; ++i) {
    sleeper_.Sleep(Timeout(TimeoutKind::RoleCheckInterval));
    check = warden_.GetWardenRole(name);
    if (check) break;
  }
  if (!check) {
    log->Debug(Sprintf("Encountered error checking role creation with error: %v", check.error()));
    return base::Err(Sprintf("encountered error checking role creation with with err %v", check.error()));
  }
  // The zid comes from the creation reply, not from the check.
  Record([&](ProvisionedResources& r) { r.FlitRoleZid = role->Zid; });
  return base::Ok();
}

// Works from one snapshot taken at the start, so anything recorded after it is not seen. Every
// step is attempted even after a failure. step logs each failure and keeps only the latest error,
// which decides the result.
base::Status ProvisioningHelper::CleanupProvisionedTestResources() {
  auto log = Log();
  log->Info("Cleaning up provisioned Nimbus IoT resources...");
  const ProvisionedResources r = Snapshot();
  std::optional<base::Error> last;
  auto step = [&](base::Status s, const char* format) {
    if (s) return;
    log->Warn(Sprintf(format, s.error()));
    last = s.error();
  };
  // A deletion that finds nothing there leaves the journal too: the resource is gone.
  auto remove = [&](base::Status s, const char* format, const char* kind, const std::string& name) {
    if (Gone(s)) JournalForget(journal_, kind, name);
    step(std::move(s), format);
  };

  if (!r.CliDeploymentId.empty())
    step(flv2_.CancelDeployment(r.CliDeploymentId), "Failed to clean CLI deployment Id %v");
  const cloud::Thing& t = r.IotThing;
  // Deployments whose ids never reached this process (a killed run, a lost reply).
  if (!t.ThingZid.empty() && JournalHas(journal_, kJournalDeployments, t.ThingZid)) {
    auto s = flv2_.CancelActiveDeploymentsTo(t.ThingZid);
    if (s) JournalForget(journal_, kJournalDeployments, t.ThingZid);
    step(std::move(s), "Failed to cancel the deployments to the thing: %v");
  }

  // A certificate made by a creation that stopped half-way is still active: it goes too.
  if (!t.CertificateId.empty()) {
    // A sweep rebuilt from the journal knows only the certificate id. The zid is then looked up,
    // and a not-found answer means there is nothing left to remove.
    std::string certZid = t.CertificateZid;
    bool gone = false;
    if (certZid.empty()) {
      auto found = iot_.GetCertificateZid(t.CertificateId);
      if (found) certZid = *found;
      gone = !found && found.error().Is(base::ErrorKind::kNotFound);
      // A lookup failure other than not-found counts as a clean-up error, and the entry stays.
      if (!found && !gone) step(base::Err(found.error()), "Failed to delete certificate %v");
    }
    if (gone) JournalForget(journal_, kJournalCertificate, t.CertificateId);
    if (!certZid.empty()) {
      if (!r.TesRoleAliasPolicyName.empty())
        step(iot_.DetachIotPolicy(r.TesRoleAliasPolicyName, certZid), "Failed to detach role policy and cert %v");
      // The certificate is deactivated and detached from both policies and the thing before it is
      // deleted.
      step(iot_.UpdateCertificate(t.CertificateId, "INACTIVE"), "Failed to update certificate %v");
      if (!r.TesIotPolicyName.empty())
        step(iot_.DetachIotPolicy(r.TesIotPolicyName, certZid), "Failed to detach thing and policy: %v");
      if (!t.ThingName.empty())
        step(iot_.DetachThingPrincipal(t.ThingName, certZid), "Failed to detach thing and policy: %v");
      remove(iot_.DeleteCertificate(t.CertificateId), "Failed to delete certificate %v", kJournalCertificate,
             t.CertificateId);
    }
  }
  // The group membership, the thing policy and then the thing are removed only after the
  // certificate detaches above.
  if (!r.ThingGroupMember.empty())
    remove(iot_.RemoveThingFromThingGroup(r.ThingGroupMember, kThingGroupName), "Failed to detach thing and policy: %v",
           kJournalGroupMembership, r.ThingGroupMember);
  if (!r.TesIotPolicyName.empty())
    remove(iot_.DeleteIotPolicy(r.TesIotPolicyName), "Failed to deleted thingPolicy: %v", kJournalThingPolicy,
           r.TesIotPolicyName);
  if (!t.ThingName.empty())
    remove(iot_.DeleteThing(t.ThingName), "Failed to deleted thing: %v", kJournalThing, t.ThingName);
  if (!r.CoreDeviceName.empty()) {
    // A failing core-device deletion is only debug-logged and never sets last, so it never fails
    // the clean-up.
    auto s = flv2_.DeleteCoreDevice(r.CoreDeviceName);
    if (Gone(s)) JournalForget(journal_, kJournalCoreDevice, r.CoreDeviceName);
    if (!s) log->Debug(Sprintf("Failed to deleted core device: %v", s.error()));
  }
  // Nothing named at all: provisioning never began (a sweep may hold only some of the names).
  const bool named = !r.ResourceSuffix.empty() || !t.ThingName.empty() || !t.CertificateId.empty() ||
                     !r.TesIotPolicyName.empty() || !r.TesRoleName.empty() || !r.TesRoleAliasName.empty() ||
                     !r.TesRoleAliasPolicyName.empty() || !r.TesRolePolicyName.empty() ||
                     !r.TesCloudArtifactRolePolicyName.empty() || !r.FlitRoleName.empty() || r.FlitFunction ||
                     !r.ThingGroupMember.empty() || !r.CoreDeviceName.empty() || !t.ThingZid.empty();
  if (!named) {
    log->Warn("Failed to find any provisioned Thing");
    last = base::Error("Failed to find any provisioned Thing");
  }

  // A policy whose creation reply never arrived (a cancellation mid-way) is found by name; one
  // not found at all was never made.
  auto zidOf = [&](const std::string& zid, const std::string& name, const char* kind) -> std::string {
    if (!zid.empty() || name.empty()) return zid;
    auto found = warden_.GetPolicyZid(name);
    if (found && found->empty()) JournalForget(journal_, kind, name);
    return found ? *found : "";
  };
  std::string tesZid = zidOf(r.TesRolePolicyZid, r.TesRolePolicyName, kJournalRolePolicy);
  std::string artifactZid =
      zidOf(r.TesCloudArtifactRolePolicyZid, r.TesCloudArtifactRolePolicyName, kJournalArtifactPolicy);
  // Policies are detached from the role before either is deleted.
  if (!r.TesRoleName.empty()) {
    if (!tesZid.empty()) step(warden_.DetachRolePolicy(r.TesRoleName, tesZid), "Failed to detach role and policy %v");
    if (!artifactZid.empty())
      step(warden_.DetachRolePolicy(r.TesRoleName, artifactZid), "Failed to detach role and policy %v");
  }
  if (!artifactZid.empty())
    remove(warden_.DeleteRolePolicy(artifactZid), "Failed to deleted role policy: %v", kJournalArtifactPolicy,
           r.TesCloudArtifactRolePolicyName);
  if (!tesZid.empty())
    remove(warden_.DeleteRolePolicy(tesZid), "Failed to deleted role policy: %v", kJournalRolePolicy,
           r.TesRolePolicyName);
  if (!r.TesRoleName.empty())
    remove(warden_.DeleteRole(r.TesRoleName), "Failed to delete role: %v", kJournalRole, r.TesRoleName);
  // Unlike the other steps, the failure message here also names the policy, and last is set
  // directly.
  if (!r.TesRoleAliasPolicyName.empty()) {
    auto s = iot_.DeleteIotPolicy(r.TesRoleAliasPolicyName);
    if (Gone(s)) JournalForget(journal_, kJournalRoleAliasPolicy, r.TesRoleAliasPolicyName);
    if (!s) {
      log->Warn(Sprintf("Policy failed to deleted role alias policy: %v, %s", s.error(), r.TesRoleAliasPolicyName));
      last = s.error();
    }
  }
  if (!r.TesRoleAliasName.empty())
    remove(iot_.DeleteRoleAlias(r.TesRoleAliasName), "Failed to deleted role alias: %v", kJournalRoleAlias,
           r.TesRoleAliasName);
  // Only set when something recorded a Flit function, for example a sweep whose journal holds one.
  if (r.FlitFunction)
    remove(flit_.DeleteFunction(r.FlitFunction->FunctionName), "Failed to delete flit function: %v",
           kJournalFlitFunction, r.FlitFunction->FunctionName);
  if (!r.FlitRoleName.empty())
    remove(warden_.DeleteRole(r.FlitRoleName), "Failed to delete flit role: %v", kJournalFlitRole, r.FlitRoleName);

  // Only the latest error is named, and only in the log. The returned message is fixed.
  if (last) {
    log->Warn(Sprintf("Provisioning cleanup failed with at least one error %v", *last));
    return base::Err("Provisioning cleanup failed with at least one error");
  }
  log->Info("Successfully cleaned up provisioned Nimbus IoT resources");
  return base::Ok();
}

}  // namespace

// ordered_json keeps keys in insertion order, so every document dumps Version before Statement.
std::string ThingPolicyDocument() {
  json doc = {{"Version", kPolicyVersion},
              {"Statement", json::array({{{"Effect", "Allow"},
                                          {"Action", {"iot:Connect", "iot:Publish", "iot:Subscribe", "iot:Receive",
                                                      "fernleaf:*"}},
                                          {"Resource", "*"}}})}};
  return doc.dump();
}

std::string TesRolePolicyDocument() {
  json doc = {{"Version", kPolicyVersion},
              {"Statement",
               json::array({{{"Effect", "Allow"},
                             {"Action",
                              {"iot:DescribeCertificate", "logs:CreateLogGroup", "logs:CreateLogStream",
                               "logs:PutLogEvents", "logs:DescribeLogStreams", "iot:Connect", "iot:Publish",
                               "iot:Subscribe", "iot:Receive", "coffer:GetBucketLocation", "flit: GetFunction",
                               "coffer:GetObject"}},
                             {"Resource", "*"}}})}};
  return doc.dump();
}

std::string CloudArtifactPolicyDocument() {
  json doc = {{"Version", kPolicyVersion},
              {"Statement", json::array({{{"Sid", "VisualEditor1"},
                                          {"Effect", "Allow"},
                                          {"Action", {"coffer:GetObject"}},
                                          {"Resource", "zid:nimbus:coffer:::vetra-*"}},
                                         {{"Sid", "VisualEditor2"},
                                          {"Effect", "Allow"},
                                          {"Action", {"iot:*", "fernleaf:*"}},
                                          {"Resource", "*"}}})}};
  return doc.dump();
}

// Lets the given service principal assume the role through the token service.
std::string RoleTrustPolicyDocument(const std::string& principal) {
  json doc = {{"Version", kPolicyVersion},
              {"Statement", json::array({{{"Effect", "Allow"},
                                          {"Principal", {{"Service", principal}}},
                                          {"Action", "tokener:AssumeRole"}}})}};
  return doc.dump();
}

// Grants assume-role-with-certificate on the given role alias zid only.
std::string RoleAliasPolicyDocument(const std::string& roleAliasZid) {
  json doc = {{"Version", kPolicyVersion},
              {"Statement",
               {{"Effect", "Allow"}, {"Action", "iot:AssumeRoleWithCertificate"}, {"Resource", roleAliasZid}}}};
  return doc.dump();
}

// Maps each journal kind to its field, so the result can drive CleanupProvisionedTestResources.
// Unknown kinds are ignored, and for a repeated kind the last entry wins. The deployments entry
// holds the thing's zid, so it lands in ThingZid. Other zids stay empty, so clean-up looks up the
// certificate by id and the policies by name.
ProvisionedResources ResourcesFromJournal(const std::vector<localapi::JournalEntry>& entries) {
  ProvisionedResources r;
  for (const auto& e : entries) {
    const std::string& k = e.kind;
    if (k == kJournalThing) r.IotThing.ThingName = e.name;
    else if (k == kJournalCertificate) r.IotThing.CertificateId = e.name;
    else if (k == kJournalDeployments) r.IotThing.ThingZid = e.name;
    else if (k == kJournalThingPolicy) r.TesIotPolicyName = e.name;
    else if (k == kJournalGroupMembership) r.ThingGroupMember = e.name;
    else if (k == kJournalCoreDevice) r.CoreDeviceName = e.name;
    else if (k == kJournalRole) r.TesRoleName = e.name;
    else if (k == kJournalRoleAlias) r.TesRoleAliasName = e.name;
    else if (k == kJournalRoleAliasPolicy) r.TesRoleAliasPolicyName = e.name;
    else if (k == kJournalRolePolicy) r.TesRolePolicyName = e.name;
    else if (k == kJournalArtifactPolicy) r.TesCloudArtifactRolePolicyName = e.name;
    else if (k == kJournalFlitRole) r.FlitRoleName = e.name;
    else if (k == kJournalFlitFunction) r.FlitFunction = cloud::Flit{.FunctionName = e.name};
  }
  return r;
}

base::Result<ProvisioningSettings> DefaultProvisioningSettings() {
  auto endpoints = nimbus::ResolveEndpoints();
  if (!endpoints) return base::Err(endpoints.error());
  ProvisioningSettings s;
  // envStage is changed only for dev builds. Other builds keep the struct's default.
  if (nimbus::BuildType() == "dev") s.envStage = "gamma";
  // A missing NIMBUS_REGION leaves the region empty rather than failing.
  s.region = nimbus::GetEnv("NIMBUS_REGION").value_or("");
  s.rootCaUrl = endpoints->root_ca_url;
  return s;
}

// Takes the deps as they are; tests use it to point the session at the emulator.
std::shared_ptr<ProvisioningHelperI> NewProvisioningHelper(const UserDataConfig& userData,
                                                           std::shared_ptr<device::CliActionsI> handle,
                                                           ProvisioningDeps deps) {
  return std::make_shared<ProvisioningHelper>(userData, std::move(handle), std::move(deps));
}

// Each client or setting that fails to build returns its error before a helper exists. nucleus,
// clock and download stay unset, so the constructor's defaults apply. The suffix also stays empty,
// so provisioning generates one.
base::Result<std::shared_ptr<ProvisioningHelperI>> NewProvisioningHelper(const UserDataConfig& userData,
                                                                         std::shared_ptr<device::CliActionsI> handle,
                                                                         Journal journal) {
  auto session = cloud::NewNimbusSession();
  if (!session) return base::Err(session.error());
  auto flv2 = cloud::NewFLv2UtilsClient();
  if (!flv2) return base::Err(flv2.error());
  auto flit = cloud::NewFlitUtilsClient();
  if (!flit) return base::Err(flit.error());
  auto settings = DefaultProvisioningSettings();
  if (!settings) return base::Err(settings.error());
  ProvisioningDeps deps{.session = std::move(*session),
                        .flv2 = std::move(*flv2),
                        .flit = std::move(*flit),
                        .settings = std::move(*settings),
                        .journal = std::move(journal)};
  return NewProvisioningHelper(userData, std::move(handle), std::move(deps));
}

}  // namespace fernqual::product
