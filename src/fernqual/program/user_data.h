// The suite's user data as fernqual uses it, read from the run's context ("userData"): the
// device folders lose their trailing separators and the busybox path is derived.
#pragma once

#include <string>

#include "base/error.h"
#include "vetraclient/client.h"

namespace fernqual {

struct UserDataConfig {
  std::string DutTestResourceDirectory;  // "TempResourcesDirOnDevice"
  std::string ProductInstallRootPath;    // "InstallationDirRootOnDevice"
  std::string HaNucleusZipPath;          // "FernleafNucleusZip" (host path)
  std::string FernleafCliVersion;        // "FernleafCliVersion"
  std::string BusyBoxExePath;            // derived: <DutTestResourceDirectory>/busybox
};

// Decodes the user data JSON text and derives the fields, joining with `separator`.
base::Result<UserDataConfig> ParseUserData(std::string_view json, const std::string& separator);

// GetContextValue("userData") through the runner, then ParseUserData.
base::Result<UserDataConfig> LoadUserData(vetraclient::Client& client, const std::string& separator);

}  // namespace fernqual
