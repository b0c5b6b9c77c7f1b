// The runtime version reader program: its command line, the zip path taken from the user
// data file, and the one-line answer with its exit code.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "util/file_system_utils.h"

namespace vetraprobe {

inline constexpr const char* kUserDataFlag = "userdata-configfile";
inline constexpr const char* kNucleusZipKey = "FernleafNucleusZip";

// "../../../configs/userdata.json": from a suite's folder, the installation's user data.
std::string DefaultUserDataPath();

// The host path of the runtime zip named by the user data file.
base::Result<std::string> NucleusZipFromUserData(const std::string& user_data_path);

// Runs the program with `args` (without the program name) and returns its exit code:
// 0 with the version on `out`, 1 with the failure on `out`, 2 for a bad command line
// (0 for a help request), usage and log lines on `err`.
int Run(const std::string& program, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vetraprobe
