// The expression evaluator of choice rules and path filters: text, number and boolean
// literals, parentheses, == != < <= > >= && || ! and unary minus over dynamically typed values.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonpath {

// One value of an expression. Arrays and objects only come from path operands.
class ExprValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kJson };

  ExprValue() = default;
  static ExprValue Bool(bool b);
  static ExprValue Number(double d);
  static ExprValue String(std::string s);
  // Scalars become their own kinds; arrays and objects are kept as JSON.
  static ExprValue FromJson(const nlohmann::json& j);

  Kind kind() const { return kind_; }
  bool boolean() const { return b_; }
  double number() const { return d_; }
  const std::string& string() const { return s_; }
  // Only for kJson.
  const nlohmann::json& json_value() const { return *j_; }

  // "null", "bool", "number", "string", "array", "object".
  std::string TypeName() const;
  // Default text form: true/false, the plain number, the text itself, compact JSON.
  std::string Text() const;
  bool Equals(const ExprValue& other) const;

 private:
  Kind kind_ = Kind::kNull;
  bool b_ = false;
  double d_ = 0;
  std::string s_;
  std::shared_ptr<const nlohmann::json> j_;
};

// Supplies the values of the names an expression does not define itself. Either may be empty:
// an identifier without a parameter and a path without a resolver fail at evaluation.
struct ExprScope {
  // Bare identifiers (`foo`).
  std::function<base::Result<ExprValue>(const std::string& name)> parameter;
  // Path operands (`@.name`, `$.a[0]`), by their index in Expression::path_operands().
  std::function<base::Result<ExprValue>(size_t index)> path;
};

// A parsed expression; cheap to copy, immutable, safe to evaluate from several threads.
class Expression {
 public:
  // Syntax errors are reported here; names are only looked up by Evaluate.
  static base::Result<Expression> Parse(std::string_view text);

  // Evaluates with no parameters and no path resolver.
  base::Result<ExprValue> Evaluate() const;
  base::Result<ExprValue> Evaluate(const ExprScope& scope) const;

  // Texts of the path operands in order of appearance.
  const std::vector<std::string>& path_operands() const;

  struct Impl;

 private:
  explicit Expression(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace jsonpath
