// The one JSON decode helper: a member matches a field by exact key, else by ASCII
// case-insensitive key (the last such member wins); null means absent; unknown members are
// ignored; a wrong type is a decode error. Include only from .cc files: it pulls nlohmann.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The member that a field named `key` decodes from, or nullptr (also for a null value).
const Json* FindMember(const Json& obj, std::string_view key);

// JSON type name as decode errors print it.
std::string TypeName(const Json& j);

Status TypeError(const Json& j, std::string_view field, std::string_view want);

// Decoders of leaf types. `field` names the member in error messages.
Status Decode(const Json& j, std::string& out, std::string_view field = "");
Status Decode(const Json& j, bool& out, std::string_view field = "");
Status Decode(const Json& j, int& out, std::string_view field = "");
Status Decode(const Json& j, int64_t& out, std::string_view field = "");
Status Decode(const Json& j, double& out, std::string_view field = "");
Status Decode(const Json& j, Json& out, std::string_view field = "");

template <typename T>
Status Decode(const Json& j, std::vector<T>& out, std::string_view field = "");
template <typename T>
Status Decode(const Json& j, std::map<std::string, T>& out, std::string_view field = "");
template <typename T>
Status Decode(const Json& j, std::optional<T>& out, std::string_view field = "");

// Records of other modules decode through an overload `base::Status DecodeJson(const Json&, T&)`
// declared in the record's namespace (found by argument-dependent lookup).
template <typename T>
  requires requires(const Json& j, T& t) { DecodeJson(j, t); }
Status Decode(const Json& j, T& out, std::string_view = "") {
  return DecodeJson(j, out);
}

template <typename T>
Status Decode(const Json& j, std::vector<T>& out, std::string_view field) {
  if (j.is_null()) return Ok();
  if (!j.is_array()) return TypeError(j, field, "array");
  std::vector<T> items;
  items.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    if (auto s = Decode(e, item, field); !s) return s;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Ok();
}

template <typename T>
Status Decode(const Json& j, std::map<std::string, T>& out, std::string_view field) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) return TypeError(j, field, "object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    T item{};
    if (auto s = Decode(it.value(), item, field); !s) return s;
    out[it.key()] = std::move(item);
  }
  return Ok();
}

template <typename T>
Status Decode(const Json& j, std::optional<T>& out, std::string_view field) {
  if (j.is_null()) return Ok();
  T item{};
  if (auto s = Decode(j, item, field); !s) return s;
  out = std::move(item);
  return Ok();
}

// Decodes the members of one object into fields; the first error sticks.
class ObjectDecoder {
 public:
  explicit ObjectDecoder(const Json& j);

  template <typename T>
  ObjectDecoder& Field(std::string_view key, T& out) {
    if (!status_) return *this;
    if (const Json* m = FindMember(j_, key)) status_ = Decode(*m, out, key);
    return *this;
  }

  // Presence of a non-null member.
  bool Has(std::string_view key) const { return FindMember(j_, key) != nullptr; }
  Status status() const { return status_; }

 private:
  const Json& j_;
  Status status_;
};

// Parses text; the error is nlohmann's message. Use the validator's syntax check where the
// runner's own syntax messages are required.
Result<Json> Parse(std::string_view text);
Result<OrderedJson> ParseOrdered(std::string_view text);

// Serialises with `indent` spaces per level (-1: compact), invalid UTF-8 replaced.
std::string Dump(const Json& j, int indent = -1);
std::string Dump(const OrderedJson& j, int indent = -1);

}  // namespace base::json
