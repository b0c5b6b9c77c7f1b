/*
 * Each validation entry point here passes its bytes to ValidateJsonSyntax, so every document kind
 * gets the same check: the text must parse as JSON.
 */
#include "vetra/validation/validation.h"

#include "base/json.h"

// Interim: syntax only, until the schema validator is wired in.
namespace validation {

base::Status ValidateJsonSyntax(std::string_view bytes) {
  auto j = base::json::Parse(bytes);
  // A parse failure returns the parser's own error unchanged; on success the parsed tree is thrown
  // away and only Ok is returned.
  if (!j) return base::Err(j.error());
  return base::Ok();
}
base::Status ValidateConfigJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateDeviceJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateResourceJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateSuiteJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateGroupJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateTestJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateStateMachineJson(std::string_view b) { return ValidateJsonSyntax(b); }
base::Status ValidateAgainstSchema(std::string_view, std::string_view b) { return ValidateJsonSyntax(b); }

}  // namespace validation
