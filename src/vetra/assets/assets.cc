#include "vetra/assets/assets.h"

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "jsonschema/jsonschema.h"
#include "vetra/assets/embedded.h"

namespace assets {

base::Result<std::string_view> Asset(std::string_view name) {
  std::string canonical = base::ReplaceAll(name, "\\", "/");
  for (const auto& f : EmbeddedFiles())
    if (f.name == canonical) return f.data;
  return base::Err("Asset " + std::string(name) + " not found");
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const auto& f : EmbeddedFiles()) names.emplace_back(f.name);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

struct Kind {
  std::string_view schema;
  const char* not_found;
};

Kind KindOf(Document d) {
  switch (d) {
    case Document::kConfig: return {kConfigSchema, "config schema not found"};
    case Document::kDevicePools: return {kDeviceSchema, "device config schema not found"};
    case Document::kGlobalResources: return {kResourceSchema, "resource config schema not found"};
    case Document::kSuite: return {kSuiteSchema, "suite schema not found"};
    case Document::kGroup: return {kGroupSchema, "group schema not found"};
    case Document::kTest: return {kTestSchema, "test schema not found"};
    case Document::kStateMachine: return {kStateMachineSchema, "state machine schema not found"};
  }
  return {"", "schema not found"};
}

}  // namespace

base::Result<std::string_view> SchemaFor(Document kind) {
  Kind k = KindOf(kind);
  auto text = Asset(k.schema);
  if (!text) return base::Err(k.not_found);
  return *text;
}

base::Status ValidateJson(Document kind, std::string_view bytes) {
  if (auto s = jsonschema::ValidateJsonSyntax(bytes); !s) return s;
  auto schema = SchemaFor(kind);
  if (!schema) return base::Err(schema.error());
  if (auto e = jsonschema::ValidateJsonAgainstSchema(bytes, *schema)) return base::Err(e->ToError());
  return base::Ok();
}

std::expected<void, DocumentError> ValidateAndDecode(Document kind, std::string_view bytes,
                                                     const std::function<base::Status(const nlohmann::json&)>& decode) {
  if (auto v = ValidateJson(kind, bytes); !v) return std::unexpected(DocumentError{DocumentStage::kValidate, v.error()});
  auto parsed = base::json::Parse(bytes);
  base::Status decoded = parsed ? decode(*parsed) : base::Status(base::Err(parsed.error()));
  if (!decoded) return std::unexpected(DocumentError{DocumentStage::kDecode, decoded.error()});
  return {};
}

}  // namespace assets
