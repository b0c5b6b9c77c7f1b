/*
 * Fills `{{kind.path}}` placeholders in text. Each placeholder found is matched to a source by its
 * prefix, and that source is asked for its JSON. The rest of the placeholder becomes a JSON path
 * into that JSON, and GetValueFromJsonPath turns the value found into text. Placeholders that fail
 * stay in the text, and their messages are joined into one status.
 */
#include "vetra/context/placeholder.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "base/float_text.h"
#include "base/format.h"
#include "base/log.h"
#include "base/strings.h"
#include "jsonpath/path.h"

namespace placeholder {

using nlohmann::json;

namespace {

std::shared_ptr<base::log::Logger> Log() { return base::log::GetOrConsole(base::log::kTestManagerLog); }

// The placeholder kinds in the order they are tried.
struct Kind {
  const char* prefix;
  Source Sources::*source;
};
// Tried in order with a substring test. "{{device." does not match "{{devicepool." because the
// character after "device" must be a dot.
constexpr Kind kKinds[] = {
    {"{{device.", &Sources::device},     {"{{devicepool.", &Sources::devicePool}, {"{{userData.", &Sources::userData},
    {"{{testData.", &Sources::testData}, {"{{config.", &Sources::config},         {"{{resource.", &Sources::resources},
};

// Fills one placeholder, or says why it cannot be filled.
base::Result<std::string> Fill(const std::string& ph, const Sources& sources) {
  const Kind* kind = nullptr;
  for (const auto& k : kKinds) {
    if (base::Contains(ph, k.prefix)) {
      kind = &k;
      break;
    }
  }
  // Prefixes are case-sensitive and have no spaces, so "{{devicePool.id}}" and "{{ device.id}}"
  // match none and fail here.
  if (!kind) return base::Err("Unable to replace placeholder with value: " + ph);

  json value;  // an absent record reads as null
  // An empty Source leaves value null, so any path into it finds nothing and fills the empty text.
  if (const Source& source = sources.*(kind->source)) {
    auto v = source();
    // A failing source fails only this placeholder; its message is logged and returned unchanged.
    if (!v) {
      Log()->Error(v.error().message());
      return std::unexpected(v.error());
    }
    value = std::move(*v);
  }
  // devicepool is listed before device so the alternation takes the longer word.
  // "{{devicepool.id}}" then gives rest ".id" and path "$.id", rather than word "device" with rest
  // "pool.id".
  static const RE2 kSplit(R"(\{\{(devicepool|device|userData|testData|config|resource)(.*)\}\})");
  std::string word, rest;
  if (!RE2::PartialMatch(ph, kSplit, &word, &rest)) return base::Err("Unable to replace placeholder with value: " + ph);
  return GetValueFromJsonPath(value, "$" + rest);
}

}  // namespace

Source JsonSource(const json& value) {
  return [value]() -> base::Result<json> { return value; };
}

UpdateResult UpdatePlaceholders(std::string_view text, const Sources& sources) {
  // The lazy `.*?` stops at the first "}}", so "{{a}}{{b}}" yields two placeholders, not one.
  static const RE2 kPlaceholder(R"((\{\{.*?\}\}))");
  std::vector<std::string> found;
  re2::StringPiece in(text.data(), text.size());
  std::string ph;
  while (RE2::FindAndConsume(&in, kPlaceholder, &ph)) found.push_back(ph);

  UpdateResult out{std::string(text), base::Ok()};
  std::vector<std::string> errors;
  // found holds every occurrence, so a repeated placeholder is filled once per occurrence. The
  // first ReplaceAll replaces all copies and later ones find nothing left. An unfillable one adds
  // its message once per occurrence.
  for (const auto& p : found) {
    auto filled = Fill(p, sources);
    if (!filled) {
      errors.push_back(filled.error().message());
      continue;  // the placeholder stays in the text
    }
    out.text = base::ReplaceAll(out.text, p, *filled);
  }
  if (!errors.empty()) out.status = base::Err(base::Join(errors, ". "));
  return out;
}

base::Result<std::string> GetValueFromJsonPath(const json& value, std::string_view jsonPath) {
  // The source may hold passwords and credentials, so only the path is logged.
  Log()->Debug("getting value", {{"jsonPath", jsonPath}});
  auto found = jsonpath::Query(value, jsonPath);
  if (!found) {
    Log()->Debug("value not found", {{"err", found.error()}, {"jsonPath", jsonPath}});
    return std::string();
  }
  const json& v = *found;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  // Every number goes through double, so 3 gives "3" and 0.5 gives "0.5" in plain form.
  if (v.is_number()) return base::PlainFloat(v.get<double>());
  if (v.is_array()) {
    std::vector<std::string> items;
    bool texts = true;
    for (const auto& item : v) {
      if (!item.is_string()) {
        texts = false;
        break;
      }
      items.push_back(item.get<std::string>());
    }
    // An empty array has no item that is not text, so it gives the empty text.
    if (texts) return base::Join(items, ",");
  }
  Log()->Error("value of jsonpath neither slice or string`", {{"jsonPath", jsonPath}});
  return base::Err("unexpected type of value of field: " + std::string(jsonPath));
}

}  // namespace placeholder
