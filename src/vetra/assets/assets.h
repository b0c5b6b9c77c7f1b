// The runner's built-in files (the JSON schemas, compiled into the program) and the
// validation entry point for each kind of JSON document the runner reads.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace assets {

inline constexpr std::string_view kConfigSchema = "schemas/configSchema.json";
inline constexpr std::string_view kDeviceSchema = "schemas/deviceSchema.json";
inline constexpr std::string_view kResourceSchema = "schemas/resourceSchema.json";
inline constexpr std::string_view kSuiteSchema = "schemas/suiteSchema.json";
inline constexpr std::string_view kGroupSchema = "schemas/groupSchema.json";
inline constexpr std::string_view kTestSchema = "schemas/testSchema.json";
inline constexpr std::string_view kStateMachineSchema = "schemas/stateMachineSchema.json";

// A built-in file by name ("\" reads as "/"); "Asset <name> not found" otherwise.
base::Result<std::string_view> Asset(std::string_view name);
// Names of every built-in file, sorted.
std::vector<std::string> AssetNames();

// The kinds of document checked against a built-in schema.
enum class Document { kConfig, kDevicePools, kGlobalResources, kSuite, kGroup, kTest, kStateMachine };

// The schema text for a kind of document, or the kind's own error ("config schema not found").
base::Result<std::string_view> SchemaFor(Document kind);

// JSON syntax first, then the kind's schema; the first failure is returned. A schema
// violation reads "2 - The document is not compatible with schema. ..." (a schema that
// cannot be evaluated "1 - ..."), a syntax fault "cannot parse json ...".
base::Status ValidateJson(Document kind, std::string_view bytes);

// Where reading a document stopped: its validation, or its parsing and decoding.
enum class DocumentStage { kValidate, kDecode };
struct DocumentError {
  DocumentStage stage;
  base::Error error;
};

// The one sequence for every JSON document the runner reads: validate `bytes` as `kind`
// (ValidateJson), parse them, and hand the tree to `decode`. The caller logs each stage's
// failure in its own words.
std::expected<void, DocumentError> ValidateAndDecode(Document kind, std::string_view bytes,
                                                     const std::function<base::Status(const nlohmann::json&)>& decode);

inline base::Status ValidateConfigJson(std::string_view b) { return ValidateJson(Document::kConfig, b); }
inline base::Status ValidateDevicePoolsJson(std::string_view b) { return ValidateJson(Document::kDevicePools, b); }
inline base::Status ValidateGlobalResourcesJson(std::string_view b) { return ValidateJson(Document::kGlobalResources, b); }
inline base::Status ValidateSuiteJson(std::string_view b) { return ValidateJson(Document::kSuite, b); }
inline base::Status ValidateGroupJson(std::string_view b) { return ValidateJson(Document::kGroup, b); }
inline base::Status ValidateTestJson(std::string_view b) { return ValidateJson(Document::kTest, b); }
inline base::Status ValidateStateMachineJson(std::string_view b) { return ValidateJson(Document::kStateMachine, b); }

}  // namespace assets
