// First installation of the runtime under its root: the distribution copied to
// alts/current/distro, the folders for logs, configuration and packages, and the initial
// configuration. Nothing is started here.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"

namespace standin {

struct InstallOptions {
  std::string root;
  std::string distro_dir;  // the unpacked distribution this program runs from
  std::string region;
  std::string posix_user;  // "user:group"
};

// The active distribution of an installed root.
std::string CurrentDistroDir(const std::string& root);

base::Status InstallRuntime(const InstallOptions& options, base::log::Logger& log);

// nucleus.version from conf/nucleus-build.properties of a distribution.
base::Result<std::string> ReadDistroVersion(const std::string& distro_dir);

}  // namespace standin
