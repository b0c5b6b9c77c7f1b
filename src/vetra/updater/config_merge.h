// Carrying a user's configuration file into the shape of a newer suite's template: values
// migrated member by member, settings the user had dropped dropped again.
#pragma once

#include <string>

#include "base/error.h"

namespace updater {

// The merged document for a user's file `data` made from `oldTemplate`, in the shape of
// `newTemplate`: two-space indentation, members in key order, ending with a line break.
// An empty `data` gives an empty result.
base::Result<std::string> MergeConfigText(const std::string& data, const std::string& newTemplate,
                                          const std::string& oldTemplate);

// MergeConfigText over the content of the file `oldConfigFile`.
base::Result<std::string> MergeConfigData(const std::string& oldConfigFile, const std::string& newTemplate,
                                          const std::string& oldTemplate);

}  // namespace updater
