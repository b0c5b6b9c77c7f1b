// One entry point per JSON document kind: the syntax check first, then the built-in schema
// of that kind (or, for user data, the suite's own schema), with the runner's messages.
#pragma once

#include <string_view>

#include "base/error.h"

namespace validation {

base::Status ValidateConfigJson(std::string_view bytes);
base::Status ValidateDeviceJson(std::string_view bytes);
base::Status ValidateResourceJson(std::string_view bytes);
base::Status ValidateSuiteJson(std::string_view bytes);
base::Status ValidateGroupJson(std::string_view bytes);
base::Status ValidateTestJson(std::string_view bytes);
base::Status ValidateStateMachineJson(std::string_view bytes);
// The syntax check alone.
base::Status ValidateJsonSyntax(std::string_view bytes);
// User data against the suite's userdata_schema.json.
base::Status ValidateAgainstSchema(std::string_view schema, std::string_view bytes);

}  // namespace validation
