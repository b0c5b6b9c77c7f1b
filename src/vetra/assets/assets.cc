/*
 * Serves the built-in files by name and checks JSON documents against their kind's built-in
 * schema. Check parses the text once and runs the kind's compiled schema, cached per kind by
 * CompiledFor, on that parsed tree. ValidateAndDecode then converts the same tree for the caller's
 * decoder, so failures come back in the order syntax, schema, decode.
 */
#include "vetra/assets/assets.h"

#include <algorithm>
#include <mutex>

#include "base/json.h"
#include "base/strings.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/to_json.h"
#include "jsonschema/value.h"
#include "vetra/assets/embedded.h"

namespace assets {

base::Result<std::string_view> Asset(std::string_view name) {
  // Backslashes become slashes before the linear search, so "schemas\configSchema.json" finds the
  // same file as "schemas/configSchema.json".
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
  // Reached only for a value outside the enumerators.
  return {"", "schema not found"};
}

}  // namespace

base::Result<std::string_view> SchemaFor(Document kind) {
  Kind k = KindOf(kind);
  auto text = Asset(k.schema);
  if (!text) return base::Err(k.not_found);
  return *text;
}

namespace {

// The compiled schema of a kind. Built-in schemas never change: each is looked up in the
// shared cache once, and later documents skip hashing its text.
base::Result<std::shared_ptr<const jsonschema::Schema>> CompiledFor(Document kind, std::string_view text) {
  static std::mutex mu;
  // One slot per Document value, sized by its last enumerator, so kStateMachine has to stay last.
  static std::shared_ptr<const jsonschema::Schema> compiled[static_cast<int>(Document::kStateMachine) + 1];
  auto& slot = compiled[static_cast<int>(kind)];
  {
    std::lock_guard<std::mutex> lock(mu);
    if (slot) return slot;
  }
  auto schema = jsonschema::CachedSchema(text);
  // A failed compile is not stored, so the next document of that kind tries again.
  if (!schema) return schema;
  std::lock_guard<std::mutex> lock(mu);
  slot = *schema;
  return slot;
}

// The syntax check, then the kind's schema, on one parse of the text kept in `parsed`.
base::Status Check(Document kind, std::string_view bytes, jsonschema::Value* parsed, bool* repaired = nullptr) {
  // Syntax is checked before the schema, so a document with both kinds of fault reports only the
  // syntax one.
  if (auto s = jsonschema::ParseJson(bytes, parsed, repaired); !s) return s;
  auto text = SchemaFor(kind);
  if (!text) return base::Err(text.error());
  auto schema = CompiledFor(kind, *text);
  // A schema that cannot be compiled becomes a kCodeCannotValidate error, kept apart from a schema
  // violation.
  if (!schema) return base::Err(jsonschema::Error{jsonschema::kCodeCannotValidate, schema.error().message()}.ToError());
  if (auto e = (*schema)->Validate(*parsed)) return base::Err(e->ToError());
  return base::Ok();
}

}  // namespace

base::Status ValidateJson(Document kind, std::string_view bytes) {
  jsonschema::Value parsed;
  return Check(kind, bytes, &parsed);
}

std::expected<void, DocumentError> ValidateAndDecode(Document kind, std::string_view bytes,
                                                     const std::function<base::Status(const nlohmann::json&)>& decode) {
  jsonschema::Value parsed;
  bool repaired = false;
  if (auto v = Check(kind, bytes, &parsed, &repaired); !v)
    return std::unexpected(DocumentError{DocumentStage::kValidate, v.error()});
  // The checked tree is what the decoder gets; only a text nlohmann refuses (and the
  // validator repaired) is parsed again, for nlohmann's own error.
  base::Status decoded;
  nlohmann::json tree;
  // If converting the checked tree fails, the text is parsed again as well.
  if (!repaired && jsonschema::ToJson(std::move(parsed), &tree)) {
    decoded = decode(tree);
  } else {
    auto reparsed = base::json::Parse(bytes);
    // A failed reparse becomes a decode-stage error, and the decoder is not called.
    decoded = reparsed ? decode(*reparsed) : base::Status(base::Err(reparsed.error()));
  }
  if (!decoded) return std::unexpected(DocumentError{DocumentStage::kDecode, decoded.error()});
  return {};
}

}  // namespace assets
