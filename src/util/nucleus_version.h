// Reads the Fernleaf runtime version out of the runtime's distribution zip: the build
// properties entry when it can be read, the component recipe otherwise.
#pragma once

#include <string>

#include "base/error.h"
#include "util/file_system_utils.h"

namespace util {

inline constexpr const char* kNucleusPropertiesEntry = "conf/nucleus-build.properties";
inline constexpr const char* kNucleusRecipeEntry = "conf/recipe.yaml";

// The version text, or why it could not be read.
base::Result<std::string> ParseNucleusVersion(FileSystemUtilsI& fs, const std::string& zip_path);
// The same with the host file utilities logging on the console logger.
base::Result<std::string> ParseNucleusVersion(const std::string& zip_path);

// The version in a properties text: the value after the last "nucleus.version=".
base::Result<std::string> NucleusVersionFromProperties(std::string_view content);

}  // namespace util
