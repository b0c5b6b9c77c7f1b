// The few operating-system look-ups the cloud client needs: environment variables and the
// current user's home folder. Kept apart so that a port replaces only this file.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace nimbus {

std::optional<std::string> GetEnv(const std::string& name);
// The home folder of the current user (from the user database, else $HOME).
base::Result<std::string> HomeDir();

}  // namespace nimbus
