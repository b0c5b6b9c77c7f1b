// The YAML readers: the generic top-level mapping of the file utilities with its text
// typing, the stand-in runtime's component recipes and its start-up configuration. Every
// input goes through all three.
#include <yaml-cpp/yaml.h>

#include "fuzz_util.h"
#include "nucleus_config.h"
#include "recipe.h"
#include "util/file_system_utils.h"
#include "util/yaml_value.h"

namespace {

void Walk(const YAML::Node& node, int depth) {
  if (depth > 64) return;
  (void)util::YamlText(node);
  if (node.IsSequence()) {
    for (const auto& item : node) Walk(item, depth + 1);
  } else if (node.IsMap()) {
    for (const auto& kv : node) {
      Walk(kv.first, depth + 1);
      Walk(kv.second, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static util::FileSystemUtils* fs = [] {
    fuzz::QuietLogs();
    return new util::FileSystemUtils();
  }();
  std::string_view text = fuzz::Text(data, size);
  for (const auto& [key, node] : fs->ReadFromYamlFile(text)) Walk(node, 0);
  (void)standin::ParseRecipe(text);
  (void)standin::ParseRecipe(text, "windows");
  (void)standin::ParseNucleusConfig(text);
  return 0;
}
