// The kinds of clean-up journal entries fernqual writes, and the calls that write them: a
// name goes in before its resource is created and leaves once the resource is gone.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "localapi/cleanup_journal.h"

namespace fernqual {

using Journal = std::shared_ptr<localapi::CleanupJournal>;

// Cloud resources (each names what the delete call takes).
inline constexpr char kJournalThing[] = "iot-thing";                        // thing name
inline constexpr char kJournalCertificate[] = "iot-certificate";            // certificate id
inline constexpr char kJournalThingPolicy[] = "iot-thing-policy";           // policy name
inline constexpr char kJournalGroupMembership[] = "thing-group-membership";  // thing name
inline constexpr char kJournalRole[] = "warden-role";                       // token-exchange role
inline constexpr char kJournalRoleAlias[] = "iot-role-alias";               // alias name
inline constexpr char kJournalRoleAliasPolicy[] = "iot-role-alias-policy";  // policy name
inline constexpr char kJournalRolePolicy[] = "warden-role-policy";          // policy name
inline constexpr char kJournalArtifactPolicy[] = "warden-artifact-policy";  // policy name
inline constexpr char kJournalCoreDevice[] = "core-device";                 // thing name
inline constexpr char kJournalDeployments[] = "fernleaf-deployments";       // target thing ZID
inline constexpr char kJournalComponent[] = "fernleaf-component";           // component name
inline constexpr char kJournalFlitRole[] = "flit-role";                     // role name
inline constexpr char kJournalFlitFunction[] = "flit-function";             // function name
inline constexpr char kJournalBucket[] = "coffer-bucket";                   // bucket name
inline constexpr char kJournalObject[] = "coffer-object";                   // bucket/key
// Changes on the device.
inline constexpr char kJournalRuntime[] = "runtime";                // install root it runs from
inline constexpr char kJournalInstallRoot[] = "install-root";       // path
inline constexpr char kJournalScratchFolder[] = "scratch-folder";   // path
inline constexpr char kJournalDeviceUser[] = "device-user";         // user name
inline constexpr char kJournalDeviceGroup[] = "device-group";       // group name

// The journal the runner named in VETRA_CLEANUP_JOURNAL, with what a killed earlier process
// of the run left in it; one that records nothing when the variable is unset.
base::Result<Journal> OpenJournal(const std::string& path);

// Call before creating: a failure to write means the creation must not happen.
base::Status JournalRecord(const Journal& journal, const std::string& kind, const std::string& name);
// Call once the resource is gone; a failure to write is logged, the entry stays for a sweep.
void JournalForget(const Journal& journal, const std::string& kind, const std::string& name);
bool JournalHas(const Journal& journal, const std::string& kind, const std::string& name);

// A deletion whose target is already gone counts as done.
inline bool Gone(const base::Status& s) { return s || s.error().Is(base::ErrorKind::kNotFound); }

}  // namespace fernqual
