// The test's system user and group on the device, with their clean-up journal entries: named
// before they are created, and let go once the device no longer has them.
#pragma once

#include "base/error.h"
#include "fernqual/common/journal.h"
#include "fernqual/device/cli_actions.h"

namespace fernqual::device {

// Records the user and the group; call before CreateSystemUserAndGroup.
base::Status RecordSystemUser(const Journal& journal);
// After DeleteSystemUserNameAndGroup (whose errors the clean-ups ignore): each journal entry
// leaves once the device says that user or group is no longer there.
void ForgetDeletedSystemUser(CliActionsI& handle, const Journal& journal);

}  // namespace fernqual::device
