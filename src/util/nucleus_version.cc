/*
 * Finds the runtime version inside a distribution zip. The properties entry is read first. Only
 * when that entry cannot be read does the code fall back to the recipe, whose ComponentVersion
 * must be a YAML text scalar. If the properties entry was read but yields an error, that error is
 * returned as is and the recipe is not tried. The one-argument overload builds default file
 * utilities and delegates.
 */
#include "util/nucleus_version.h"

#include "base/strings.h"
#include "util/yaml_value.h"

namespace util {

namespace {
constexpr std::string_view kVersionKey = "nucleus.version=";
constexpr const char* kComponentVersion = "ComponentVersion";
}  // namespace

base::Result<std::string> NucleusVersionFromProperties(std::string_view content) {
  // rfind makes the last occurrence win when the key appears more than than once: 1.0.0 followed
  // by 2.5.1 yields 2.5.1.
  size_t at = content.rfind(kVersionKey);
  if (at == std::string_view::npos) return base::Err("nucleus.version= not found in properties file");
  std::string_view rest = content.substr(at + kVersionKey.size());
  // The remainder is empty only when the key ends the content. "nucleus.version=\n" passes this
  // check and yields an empty version after trimming.
  if (rest.empty()) return base::Err("No content exists after nucleus.version=");
  // The value ends with its line: a property that follows is not part of the version.
  size_t eol = rest.find('\n');
  if (eol != std::string_view::npos) rest = rest.substr(0, eol);
  return base::TrimSpace(rest);
}

base::Result<std::string> ParseNucleusVersion(FileSystemUtilsI& fs, const std::string& zip_path) {
  if (auto props = fs.ReadFileFromZip(zip_path, kNucleusPropertiesEntry)) {
    return NucleusVersionFromProperties(*props);
  }
  auto recipe = fs.ReadFileFromZip(zip_path, kNucleusRecipeEntry);
  // A missing recipe entry reports the file utilities' own error unchanged.
  if (!recipe) return base::Err(recipe.error());
  YamlMapping mapping = fs.ReadFromYamlFile(*recipe);
  auto it = mapping.find(kComponentVersion);
  if (it == mapping.end()) {
    return base::Err(std::string(kComponentVersion) + " not found in " + kNucleusRecipeEntry + " of " + zip_path);
  }
  // YamlText rejects a plain 2.5 because it resolves to a float, so the version must look like
  // 2.5.0 or be quoted.
  auto version = YamlText(it->second);
  if (!version) {
    return base::Err(std::string(kComponentVersion) + " in " + kNucleusRecipeEntry + " of " + zip_path +
                     " is not a text value");
  }
  return *version;
}

base::Result<std::string> ParseNucleusVersion(const std::string& zip_path) {
  FileSystemUtils fs;
  return ParseNucleusVersion(fs, zip_path);
}

}  // namespace util
