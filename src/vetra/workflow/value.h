// The dynamically typed value of a workflow context variable: a JSON value (null, flag,
// number, text, array, object) or a reference to one of the runner's own objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/error.h"

namespace workflow {

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kJson, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : kind_(Kind::kBool), b_(b) {}
  template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) : kind_(Kind::kInt), i_(static_cast<int64_t>(i)) {}
  Value(double d) : kind_(Kind::kFloat), d_(d) {}
  Value(std::string s) : kind_(Kind::kString), s_(std::move(s)) {}
  Value(const char* s) : kind_(Kind::kString), s_(s) {}
  // A JSON array of texts.
  Value(const std::vector<std::string>& list);

  // Scalars become their own kinds (every number a float, as read from JSON); arrays and
  // objects are kept as a JSON tree.
  static Value FromJson(const nlohmann::json& j);

  // A shared reference to one of the runner's objects. Queries see it through `encode`, which
  // gives its JSON text; without one it shows as an empty object.
  template <typename T>
  static Value Object(std::shared_ptr<T> obj, std::function<base::Result<std::string>(const T&)> encode = {}) {
    Value v;
    v.kind_ = Kind::kObject;
    v.type_ = std::type_index(typeid(T));
    if (encode) {
      v.encode_ = [encode = std::move(encode)](const void* p) { return encode(*static_cast<const T*>(p)); };
    }
    v.obj_ = std::move(obj);
    return v;
  }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }

  std::optional<bool> AsBool() const;
  std::optional<std::string> AsString() const;
  // An int or a float.
  std::optional<double> AsNumber() const;
  std::optional<int64_t> AsInt() const;
  // A JSON array whose items are all texts.
  std::optional<std::vector<std::string>> AsStrings() const;
  // The JSON tree of kJson values, else nullptr.
  const nlohmann::json* AsJson() const { return kind_ == Kind::kJson ? json_.get() : nullptr; }
  // The object when this is a reference to a T, else nullptr.
  template <typename T>
  std::shared_ptr<T> AsObject() const {
    if (kind_ != Kind::kObject || type_ != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(obj_);
  }

  // The JSON form a query sees.
  base::Result<nlohmann::json> ToJson() const;

 private:
  Kind kind_ = Kind::kNull;
  bool b_ = false;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  std::shared_ptr<const nlohmann::json> json_;
  std::shared_ptr<void> obj_;
  std::type_index type_ = std::type_index(typeid(void));
  std::function<base::Result<std::string>(const void*)> encode_;
};

}  // namespace workflow
