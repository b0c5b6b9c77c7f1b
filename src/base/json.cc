/*
 * Reads values out of nlohmann JSON with Go-like rules: member lookup falls back to
 * case-insensitive keys, null leaves the target unchanged, and a wrong type or a number that does
 * not fit gives a "json: cannot unmarshal" error naming the JSON type and field. Parse failures
 * become errors instead of exceptions.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include "base/strings.h"

namespace base::json {

const Json* FindMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // The exact key is tried first; the case-insensitive scan runs only when it is missing.
  auto exact = obj.find(std::string(key));
  const Json* found = nullptr;
  if (exact != obj.end()) {
    found = &exact.value();
  } else {
    // nlohmann keeps only the last of duplicate keys, so "last wins" holds for exact keys;
    // among differently-cased keys the one that sorts last stands for the last in the document.
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (EqualFold(it.key(), key)) found = &it.value();
  }
  // A null member is reported as absent, just like a missing key.
  if (found && found->is_null()) return nullptr;
  return found;
}

std::string TypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

Status TypeError(const Json& j, std::string_view field, std::string_view want) {
  // For example a string given to field port that wants int yields "json: cannot unmarshal string
  // into field port of type int".
  std::string where = field.empty() ? "" : " into field " + std::string(field);
  return Err("json: cannot unmarshal " + TypeName(j) + where + " of type " + std::string(want));
}

Status Decode(const Json& j, std::string& out, std::string_view field) {
  // Null is not an error and leaves out untouched, keeping any default the caller set.
  if (j.is_null()) return Ok();
  if (!j.is_string()) return TypeError(j, field, "string");
  out = j.get<std::string>();
  return Ok();
}

Status Decode(const Json& j, bool& out, std::string_view field) {
  if (j.is_null()) return Ok();
  if (!j.is_boolean()) return TypeError(j, field, "bool");
  out = j.get<bool>();
  return Ok();
}

namespace {
template <typename I>
Status DecodeInt(const Json& j, I& out, std::string_view field, const char* name) {
  if (j.is_null()) return Ok();
  // Values that do not fit the field are decode errors, never a silent wrap or overflow.
  // nlohmann reports unsigned numbers as integers too: look at them first.
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    // For I = int, 3000000000 exceeds the maximum and falls through to the type error.
    if (v <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(v);
      return Ok();
    }
  } else if (j.is_number_integer()) {
    int64_t v = j.get<int64_t>();
    if (v >= static_cast<int64_t>(std::numeric_limits<I>::min()) && v <= static_cast<int64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(v);
      return Ok();
    }
  } else if (j.is_number_float()) {
    // Only whole floats pass: 3.0 decodes as 3, while 3.5, NaN and infinities fail; the upper
    // bound is minus the minimum, for int 2147483648, and is excluded.
    double d = j.get<double>();
    // 2^63 is exactly representable; anything at or beyond it does not fit an int64.
    if (std::floor(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
        d < -static_cast<double>(std::numeric_limits<I>::min())) {
      out = static_cast<I>(d);
      return Ok();
    }
  }
  return TypeError(j, field, name);
}
}  // namespace

Status Decode(const Json& j, int& out, std::string_view field) { return DecodeInt(j, out, field, "int"); }
Status Decode(const Json& j, int64_t& out, std::string_view field) { return DecodeInt(j, out, field, "int64"); }

Status Decode(const Json& j, double& out, std::string_view field) {
  if (j.is_null()) return Ok();
  if (!j.is_number()) return TypeError(j, field, "float64");
  out = j.get<double>();
  return Ok();
}

Status Decode(const Json& j, Json& out, std::string_view) {
  // Takes the whole value whatever its type, null included, and never fails.
  out = j;
  return Ok();
}

ObjectDecoder::ObjectDecoder(const Json& j) : j_(j) {
  // A null input leaves status_ untouched; any other non-object records a type error there.
  if (!j.is_null() && !j.is_object()) status_ = TypeError(j, "", "object");
}

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    // The parser's exception text becomes the error message.
    return Err(e.what());
  }
}

Result<OrderedJson> ParseOrdered(std::string_view text) {
  try {
    return OrderedJson::parse(text);
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

// Invalid UTF-8 in strings is replaced instead of raising an exception, and non-ASCII text is
// written as is.
std::string Dump(const Json& j, int indent) { return j.dump(indent, ' ', false, Json::error_handler_t::replace); }
std::string Dump(const OrderedJson& j, int indent) {
  return j.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace base::json
