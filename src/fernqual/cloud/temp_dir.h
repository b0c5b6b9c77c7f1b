// Private temporary folders on the host.
#pragma once

#include <string>

#include "base/error.h"

namespace fernqual::cloud {

// A new folder in the system's temporary folder whose name begins with `prefix`.
base::Result<std::string> MakeTempDir(const std::string& prefix);

}  // namespace fernqual::cloud
