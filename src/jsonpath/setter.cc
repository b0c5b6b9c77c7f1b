/*
 * Writes a value at a dotted path in two passes. A read-only probe walks the existing data and
 * rejects an array index more than one past the end. A writing pass then creates or replaces
 * containers down to the target. Every error is found before the first write.
 */
#include "jsonpath/setter.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/format.h"
#include "base/strings.h"

namespace jsonpath {

using nlohmann::json;

namespace {

// Only digit strings of at most 18 characters count, so stoull cannot overflow; "-1" yields
// nullopt here and is handled by the callers.
std::optional<size_t> ArrayIndex(const std::string& part) {
  if (part.empty() || part.size() > 18) return std::nullopt;
  for (char c : part)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<size_t>(std::stoull(part));
}

}  // namespace

base::Status SetDotted(json& doc, std::string_view path, const json& value) {
  std::vector<std::string> parts = base::Split(path, ".");
  for (const auto& part : parts)
    if (part.empty()) return base::Err(base::Sprintf("path %q has an empty component", path));

  // Checked before anything is written, so an error leaves doc as it was.
  const json* probe = &doc;
  for (const auto& part : parts) {
    if (!probe) break;
    if (probe->is_array() && part != "-1") {
      if (auto i = ArrayIndex(part)) {
        // An index equal to the size appends later and ends the probe; with l = [1], part 5 is
        // greater than 1 and fails.
        if (*i > probe->size())
          return base::Err(base::Sprintf("index %s of path %q is past the end of the array", part, path));
        probe = *i < probe->size() ? &(*probe)[*i] : nullptr;
        continue;
      }
    }
    if (probe->is_object()) {
      auto it = probe->find(part);
      probe = it == probe->end() ? nullptr : &*it;
      continue;
    }
    probe = nullptr;
  }

  json* cur = &doc;
  for (const auto& part : parts) {
    if (cur->is_array()) {
      if (part == "-1") {
        cur->push_back(nullptr);
        cur = &cur->back();
        continue;
      }
      if (auto i = ArrayIndex(part)) {
        // The probe already rejected larger indexes, so the array grows by at most one.
        if (*i == cur->size()) cur->push_back(nullptr);
        cur = &(*cur)[*i];
        continue;
      }
    }
    if (!cur->is_object()) *cur = json::object();
    cur = &(*cur)[part];
  }
  *cur = value;
  return base::Ok();
}

}  // namespace jsonpath
