/*
 * Manages the journal entries for the device's test user and group. They are recorded before
 * creation and dropped only when a shell probe reports the name missing.
 */
#include "fernqual/device/system_user.h"

#include "base/format.h"

namespace fernqual::device {

namespace {

// True when `command` ends with exit code 1: what `id` and `grep -q` say of a missing name.
bool Absent(CliActionsI& handle, const std::string& command) {
  CliCommand c;
  c.Command = command;
  auto r = handle.Execute(c);
  // A successful probe means the name still exists.
  if (r) return false;
  // Any other failure, or another exit code, counts as present, so the entry stays.
  auto* failed = r.error().As<vetraclient::ExecuteOnDeviceCommandFailedError>();
  return failed && failed->Response.ExitCode == 1;
}

}  // namespace

base::Status RecordSystemUser(const Journal& journal) {
  // The group is recorded only if recording the user succeeded.
  if (auto s = JournalRecord(journal, kJournalDeviceUser, kFlcUser); !s) return s;
  return JournalRecord(journal, kJournalDeviceGroup, kFlcGroup);
}

void ForgetDeletedSystemUser(CliActionsI& handle, const Journal& journal) {
  // The device is probed only when the journal still holds the entry.
  if (JournalHas(journal, kJournalDeviceUser, kFlcUser) && Absent(handle, base::Sprintf("id -u %s", kFlcUser)))
    JournalForget(journal, kJournalDeviceUser, kFlcUser);
  if (JournalHas(journal, kJournalDeviceGroup, kFlcGroup) &&
      Absent(handle, base::Sprintf("grep -q '^%s:' /etc/group", kFlcGroup)))
    JournalForget(journal, kJournalDeviceGroup, kFlcGroup);
}

}  // namespace fernqual::device
