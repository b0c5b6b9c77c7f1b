#include "jsonschema/jsonschema.h"

#include <functional>
#include <mutex>
#include <unordered_map>

#include "jsonschema/value.h"

namespace jsonschema {

std::string Error::str() const { return std::to_string(code) + " - " + message; }

std::string Violation::str() const {
  return FillTemplate(MessageTemplate(MessageKind::kErrorFormat), {{"field", field}, {"description", description}});
}

std::string NotCompatibleMessage(const std::vector<Violation>& violations) {
  std::string out = "The document is not compatible with schema. \n see errors : \n";
  for (const auto& v : violations) out += "- " + v.str() + "\n";
  return out;
}

namespace {

// Loaders validate thousands of files against the same few schemas: compile each text once.
// The table is small (built-in schemas plus a suite's user-data schema); it is emptied if
// an unusual caller ever fills it.
constexpr size_t kCacheLimit = 64;

// Looked up by the schema text itself, without copying it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using SchemaCache = std::unordered_map<std::string, std::shared_ptr<const Schema>, TextHash, std::equal_to<>>;

std::mutex cache_mu;
SchemaCache& Cache() {
  static auto* cache = new SchemaCache();
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const Schema>> CachedSchema(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    auto it = Cache().find(text);
    if (it != Cache().end()) return it->second;
  }
  auto compiled = Schema::Compile(text);
  if (!compiled) return compiled;
  std::lock_guard<std::mutex> lock(cache_mu);
  if (Cache().size() >= kCacheLimit) Cache().clear();
  Cache().emplace(std::string(text), *compiled);
  return compiled;
}

std::optional<Error> ValidateJsonAgainstSchema(std::string_view document, std::string_view schema) {
  auto compiled = CachedSchema(schema);
  if (!compiled) return Error{kCodeCannotValidate, compiled.error().message()};
  return (*compiled)->Validate(document);
}

std::optional<Error> ValidateJsonAgainstSchema(const Value& document, std::string_view schema) {
  auto compiled = CachedSchema(schema);
  if (!compiled) return Error{kCodeCannotValidate, compiled.error().message()};
  return (*compiled)->Validate(document);
}

base::Status Validate(std::string_view schema, std::string_view document) {
  Value parsed;
  if (auto s = ParseJson(document, &parsed); !s) return s;
  if (auto e = ValidateJsonAgainstSchema(parsed, schema)) return base::Err(e->ToError());
  return base::Ok();
}

}  // namespace jsonschema
