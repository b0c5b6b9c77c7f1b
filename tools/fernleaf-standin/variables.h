// Recipe variables in lifecycle scripts ({artifacts:path}, {configuration:/Message}, ...):
// what each one stands for when a component starts.
#pragma once

#include <string>
#include <string_view>

namespace standin {

struct VariableValues {
  std::string artifacts_path;
  std::string decompressed_path;
  std::string work_path;
  std::string kernel_root;
  std::string thing_name;
  std::string configuration_json = "{}";  // the component's effective configuration
};

// Replaces every known {namespace:key}. A configuration pointer names a value inside the
// configuration: text is inserted as it is, other values as JSON, a missing one as nothing.
// Unknown variables stay as written.
std::string ExpandVariables(std::string_view script, const VariableValues& values);

}  // namespace standin
