// Which device paths a recursive delete as root may touch: the scratch and installation
// folders come from the user's file, so a slip there must not wipe the device.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace fernqual::device {

// The shell glob of the runtime's deployment logs, the one pattern a delete keeps unquoted.
inline constexpr const char* kDeploymentLogsGlob = "/tmp/vetra-fernleaf-*";

// Refuses an empty path, "/", a relative path, a path with ".." components, a top-level
// system folder and (unless `allowLogsGlob` and the path is exactly the logs glob) a path
// with shell wildcards. Nothing is deleted when this fails.
base::Status CheckDeletablePath(std::string_view path, bool allowLogsGlob = false);

}  // namespace fernqual::device
