/*
 * Deletes what a killed run left behind, as its cleanup journal names it, in a fixed order. First
 * come the device's runtime, user and group, removed through busybox in the journal's scratch
 * folder. Then come the provisioned cloud resources (the test's components first), then the
 * scratch folder itself, then Coffer buckets and objects. A step whose device or cloud client
 * cannot be reached is logged and skipped. Whatever is still in the journal after every step
 * decides the result: nothing left gives Ok, and any entry left is logged and returned as an
 * error.
 */
#include "fernqual/program/sweep.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "fernqual/cloud/coffer_resources.h"
#include "fernqual/cloud/session.h"
#include "fernqual/device/system_user.h"
#include "fernqual/product/fl_nucleus.h"

namespace fernqual {

namespace {

using base::Sprintf;
using localapi::JournalEntry;

bool IsOneOf(const std::string& kind, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; });
}

// Gives the name of the first entry of that kind, so a journal naming two install roots uses the
// earlier one.
std::optional<std::string> FirstOf(const std::vector<JournalEntry>& entries, const char* kind) {
  for (const auto& e : entries)
    if (e.kind == kind) return e.name;
  return std::nullopt;
}

bool AnyOf(const std::vector<JournalEntry>& entries, std::initializer_list<const char*> kinds) {
  return std::any_of(entries.begin(), entries.end(), [&](const JournalEntry& e) { return IsOneOf(e.kind, kinds); });
}

// Any of these kinds makes the sweep prepare the device through busybox.
const std::initializer_list<const char*> kDeviceKinds = {kJournalRuntime, kJournalInstallRoot, kJournalDeviceUser,
                                                         kJournalDeviceGroup, kJournalScratchFolder};
// Kinds that lead to the provisioning helper's clean-up; components are also deleted one by one
// before it.
const std::initializer_list<const char*> kProvisionedKinds = {
    kJournalThing,      kJournalCertificate,        kJournalThingPolicy,     kJournalGroupMembership,
    kJournalRole,       kJournalRoleAlias,          kJournalRoleAliasPolicy, kJournalRolePolicy,
    kJournalArtifactPolicy, kJournalCoreDevice,     kJournalDeployments,     kJournalFlitRole,
    kJournalFlitFunction, kJournalComponent};

base::Result<std::shared_ptr<product::ProvisioningHelperI>> DefaultProvisioning(
    const UserDataConfig& userData, std::shared_ptr<device::CliActionsI> handle, Journal journal) {
  return product::NewProvisioningHelper(userData, std::move(handle), std::move(journal));
}

// Used when SweepDeps leaves newCoffer empty; a failure to make a session comes back as the error.
base::Result<nimbus::coffer::Client> DefaultCoffer() {
  auto session = cloud::NewNimbusSession();
  if (!session) return base::Err(session.error());
  return cloud::NimbusClientManager(*session).NewCofferClient();
}

}  // namespace

base::Status Sweep(TestCaseExecutionContext& ctx, const SweepDeps& deps) {
  auto log = base::log::Console();
  const Journal& journal = ctx.Journal;
  // A copy taken before any step, so that the steps and the final "left of" count see what the
  // killed run recorded even as entries are forgotten.
  const std::vector<JournalEntry> entries = journal->Entries();
  log->Info(Sprintf("Sweeping what an interrupted run left, as named in %s: %d entries", journal->Path(),
                    entries.size()));

  // Where the killed run worked on the device, not where the current user data points.
  UserDataConfig userData = ctx.UserData;
  const std::string sep = ctx.CliHandle->OsPathSeparator();
  // An install-root entry takes precedence over a runtime entry; with neither, the user data's own
  // root stays.
  if (auto root = FirstOf(entries, kJournalInstallRoot)) userData.ProductInstallRootPath = *root;
  else if (auto running = FirstOf(entries, kJournalRuntime)) userData.ProductInstallRootPath = *running;
  if (auto scratch = FirstOf(entries, kJournalScratchFolder)) userData.DutTestResourceDirectory = *scratch;
  // For example, scratch /home/dut/left with separator / gives /home/dut/left/busybox.
  userData.BusyBoxExePath = userData.DutTestResourceDirectory + sep + "busybox";

  bool deviceReady = false;
  if (AnyOf(entries, kDeviceKinds)) {
    // The device steps run through busybox in the scratch folder, which goes last.
    log->Info(Sprintf("Preparing the device for the sweep in %s", userData.DutTestResourceDirectory));
    ctx.CliHandle->SetBusyBoxPath(userData.BusyBoxExePath);
    // The scratch folder is recorded again before Setup, so it stays named if this sweep is killed
    // in turn. A failed record skips Setup and passes its own error on as ready's.
    auto recorded = JournalRecord(journal, kJournalScratchFolder, userData.DutTestResourceDirectory);
    auto ready = recorded ? ctx.CliHandle->Setup(userData.DutTestResourceDirectory) : recorded;
    if (!ready) {
      log->Warn(Sprintf("Cannot reach the device for the sweep: %v", ready.error()));
    } else {
      deviceReady = true;
      if (AnyOf(entries, {kJournalRuntime, kJournalInstallRoot})) {
        log->Info(Sprintf("Stopping the runtime and removing %s", userData.ProductInstallRootPath));
        product::FlNucleus nucleus(userData, ctx.CliHandle, journal);
        if (auto s = nucleus.UnInstall(); !s)
          log->Warn(Sprintf("Uninstalling Nucleus failed %v", s.error()));
      }
      if (AnyOf(entries, {kJournalDeviceUser, kJournalDeviceGroup})) {
        log->Info("Deleting the system user and group");
        (void)ctx.CliHandle->DeleteSystemUserNameAndGroup(true);
        device::ForgetDeletedSystemUser(*ctx.CliHandle, journal);
      }
    }
  }

  if (AnyOf(entries, kProvisionedKinds)) {
    log->Info("Deleting the cloud resources the run provisioned");
    auto helper = deps.newProvisioning ? deps.newProvisioning(userData, ctx.CliHandle, journal)
                                       : DefaultProvisioning(userData, ctx.CliHandle, journal);
    if (!helper) {
      log->Warn(Sprintf("Cannot reach the cloud for the sweep: %v", helper.error()));
    } else {
      // The test's own components first, as its clean-up deletes them before the rest.
      for (const auto& e : entries) {
        if (e.kind != kJournalComponent) continue;
        // Passes an empty version string; only a status that Gone accepts forgets the entry, and
        // any other status is logged and leaves the entry in place.
        if (auto s = (*helper)->GetFLv2Client().DeleteComponentsByNameAndVersion(e.name, ""); Gone(s))
          JournalForget(journal, kJournalComponent, e.name);
        else
          log->Warn(Sprintf("Deleting component %s failed: %v", e.name, s.error()));
      }
      // The helper's record is replaced wholesale by what the journal names, so its clean-up
      // targets the killed run's resources.
      const product::ProvisionedResources named = product::ResourcesFromJournal(entries);
      (*helper)->UpdateProvisionedResources([&](product::ProvisionedResources& r) { r = named; });
      (void)(*helper)->CleanupProvisionedTestResources();
    }
  }

  // Runs after the cloud steps and only when Setup succeeded, since busybox inside this folder
  // runs the device steps.
  if (deviceReady) {
    log->Info(Sprintf("Removing the scratch folder %s", userData.DutTestResourceDirectory));
    if (auto s = ctx.CliHandle->CleanUp(userData.DutTestResourceDirectory); !s)
      log->Warn(Sprintf("DUT clean up failed with error: %v", s.error()));
    else
      JournalForget(journal, kJournalScratchFolder, userData.DutTestResourceDirectory);
  }

  if (AnyOf(entries, {kJournalBucket, kJournalObject})) {
    log->Info("Deleting the Coffer bucket and objects the run uploaded");
    auto coffer = deps.newCoffer ? deps.newCoffer() : DefaultCoffer();
    if (!coffer) {
      log->Warn(Sprintf("Cannot reach the cloud for the sweep: %v", coffer.error()));
    } else {
      // Buckets first so that their objects, above them, go first.
      for (const auto& e : entries)
        if (e.kind == kJournalBucket) (void)ctx.Registry->Adopt(std::make_shared<cloud::CofferBucketResource>(e.name, *coffer));
      for (const auto& e : entries) {
        auto slash = e.name.find('/');
        // An object name is split at its first slash into bucket and key, so b/dir/f gives bucket
        // b and key dir/f; names without a slash are skipped.
        if (e.kind != kJournalObject || slash == std::string::npos) continue;
        (void)ctx.Registry->Adopt(
            cloud::CofferUploadFileResource::Existing(e.name.substr(0, slash), e.name.substr(slash + 1), *coffer));
      }
      (void)ctx.Registry->CleanAllAndLogErrors();
    }
  }

  const std::vector<JournalEntry> left = journal->Entries();
  if (left.empty()) {
    log->Info("The sweep deleted everything the journal named");
    return base::Ok();
  }
  for (const auto& e : left) log->Error(Sprintf("Could not delete %s %s", e.kind, e.name));
  // For example, the sweep test's four entries with one left give "the sweep left 1 of 4 entries
  // in" followed by the journal's path.
  return base::Err(Sprintf("the sweep left %d of %d entries in %s", left.size(), entries.size(), journal->Path()));
}

}  // namespace fernqual
