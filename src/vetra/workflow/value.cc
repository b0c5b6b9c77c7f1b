/*
 * Implements the conversions of Value. It builds a Value from a parsed nlohmann JSON tree, offers
 * typed accessors that give a result only when the stored kind matches, and produces the JSON form
 * that queries see. Arrays and objects are held as one immutable tree behind a shared pointer, so
 * copying a Value shares the tree instead of copying it.
 */
#include "vetra/workflow/value.h"

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace workflow {

using nlohmann::json;

Value::Value(const std::vector<std::string>& list) : kind_(Kind::kJson), json_(std::make_shared<const json>(list)) {}

Value Value::FromJson(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean: return Value(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    // All three JSON number types are read with get<double> and become kFloat. A Value read from
    // JSON therefore never answers AsInt: 3 becomes 3.0, AsNumber gives 3.0 and AsInt gives
    // nullopt.
    case json::value_t::number_float: return Value(j.get<double>());
    case json::value_t::string: return Value(j.get<std::string>());
    case json::value_t::array:
    case json::value_t::object: {
      Value v;
      v.kind_ = Kind::kJson;
      v.json_ = std::make_shared<const json>(j);
      return v;
    }
    // JSON null, and any other JSON type such as binary or discarded, falls back to the null
    // Value.
    default: return Value();
  }
}

std::optional<bool> Value::AsBool() const {
  if (kind_ != Kind::kBool) return std::nullopt;
  return b_;
}

std::optional<std::string> Value::AsString() const {
  if (kind_ != Kind::kString) return std::nullopt;
  return s_;
}

std::optional<double> Value::AsNumber() const {
  if (kind_ == Kind::kInt) return static_cast<double>(i_);
  if (kind_ == Kind::kFloat) return d_;
  return std::nullopt;
}

std::optional<int64_t> Value::AsInt() const {
  if (kind_ != Kind::kInt) return std::nullopt;
  return i_;
}

std::optional<std::vector<std::string>> Value::AsStrings() const {
  // An empty array gives an empty vector. A single non-text item makes the whole result nullopt,
  // not a partial list.
  if (kind_ != Kind::kJson || !json_->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(json_->size());
  for (const auto& item : *json_) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

base::Result<json> Value::ToJson() const {
  switch (kind_) {
    case Kind::kNull: return json();
    case Kind::kBool: return json(b_);
    case Kind::kInt: return json(i_);
    case Kind::kFloat: return json(d_);
    case Kind::kString: return json(s_);
    case Kind::kJson: return *json_;
    case Kind::kObject: {
      if (!encode_) return json::object();
      auto text = encode_(obj_.get());
      if (!text) return std::unexpected(text.error());
      // The third argument turns exceptions off, so invalid text from the encoder marks the result
      // as discarded instead of throwing.
      auto parsed = json::parse(*text, nullptr, false);
      if (parsed.is_discarded()) return base::Err("the JSON form of an object is not valid JSON");
      return parsed;
    }
  }
  return json();
}

}  // namespace workflow
