/*
 * DefaultContext keeps the workflow variables in a map guarded by a mutex. It answers JSON path
 * queries by walking a JSON view of that map, built lazily as the walk asks for it. Query compiles
 * the path first, then takes the lock and evaluates the path over a VariablesRoot. That root
 * converts variables only on demand and records the first conversion error. Placeholder
 * replacement finds {{$path}} spans with a regular expression and puts in the text form of each
 * query result. WrapperContext adds one extra variable that only Get can see.
 */
#include "vetra/workflow/context.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/float_text.h"
#include "base/strings.h"
#include "jsonpath/path.h"

namespace workflow {

using nlohmann::json;

namespace {

// The variables seen as one JSON object. Only the variable a path starts with is converted,
// so a query does not pay for (or fail on) the JSON form of unrelated objects.
class VariablesRoot : public jsonpath::Root {
 public:
  explicit VariablesRoot(const std::map<std::string, Value>& vars) : vars_(vars) {}

  // Answers are kept in a std::map, whose elements stay in place when others are added. So a
  // pointer handed out earlier is still valid after later lookups.
  const json* Member(const std::string& name) const override {
    // Filters can ask again while an earlier answer is still in use: keep every answer.
    if (auto done = members_.find(name); done != members_.end()) return &done->second;
    auto it = vars_.find(name);
    if (it == vars_.end()) return nullptr;
    auto j = it->second.ToJson();
    // To the path walk, a failed conversion looks like a missing member. Query later puts the
    // recorded error in place of whatever the walk returned.
    if (!j) {
      Fail(j.error());
      return nullptr;
    }
    return &members_.emplace(name, std::move(*j)).first->second;
  }

  const json& Whole() const override {
    // The whole object is built once per root. A variable that fails to convert is left out of it,
    // and only its error is kept.
    if (!whole_) {
      whole_ = json::object();
      for (const auto& [k, v] : vars_) {
        auto j = v.ToJson();
        if (!j) {
          Fail(j.error());
          continue;
        }
        (*whole_)[k] = std::move(*j);
      }
    }
    return *whole_;
  }

  // The first serialisation error, which is the query's error whatever the walk said.
  const std::optional<base::Error>& error() const { return error_; }

 private:
  void Fail(const base::Error& e) const {
    if (!error_) error_ = e;
  }

  const std::map<std::string, Value>& vars_;
  mutable std::map<std::string, json> members_;
  mutable std::optional<json> whole_;
  mutable std::optional<base::Error> error_;
};

class WrapperContext : public Context {
 public:
  WrapperContext(Context& ctx, std::string key, Value val) : ctx_(ctx), key_(std::move(key)), val_(std::move(val)) {}

  base::Result<std::string> ConvertToString(const Value& value) const override { return ctx_.ConvertToString(value); }
  Value Get(const std::string& key) const override { return key == key_ ? val_ : ctx_.Get(key); }
  // Queries go to the wrapped context, so JSON paths cannot see the extra variable.
  base::Result<Value> Query(std::string_view path) const override { return ctx_.Query(path); }
  void Set(const std::string& key, Value value) override { ctx_.Set(key, std::move(value)); }

 private:
  Context& ctx_;
  std::string key_;
  Value val_;
};

}  // namespace

base::Result<std::string> DefaultContext::ConvertToString(const Value& value) const {
  switch (value.kind()) {
    case Value::Kind::kBool: return std::string(*value.AsBool() ? "true" : "false");
    // Floats go through base::PlainFloat; the tests show 3.0 becoming "3" and 1e21 becoming a
    // plain string of digits.
    case Value::Kind::kFloat: return base::PlainFloat(*value.AsNumber());
    case Value::Kind::kInt: return std::to_string(*value.AsInt());
    case Value::Kind::kString: return *value.AsString();
    default: return base::Err("Type not supported ");
  }
}

Value DefaultContext::Get(const std::string& key) const {
  std::lock_guard lock(lock_);
  auto it = variables_.find(key);
  return it == variables_.end() ? Value() : it->second;
}

void DefaultContext::Set(const std::string& key, Value value) {
  std::lock_guard lock(lock_);
  variables_[key] = std::move(value);
}

base::Result<Value> DefaultContext::Query(std::string_view path) const {
  // The path is compiled before the lock is taken, so a malformed path fails without touching the
  // variables.
  auto compiled = jsonpath::Path::Compile(path);
  if (!compiled) return std::unexpected(compiled.error());
  std::lock_guard lock(lock_);
  VariablesRoot root(variables_);
  auto found = compiled->Evaluate(root);
  // This check comes before the walk's own result. A variable that cannot be converted reports its
  // encoder's error, even when the walk only saw an unknown key.
  if (root.error()) return std::unexpected(*root.error());
  if (!found) return std::unexpected(found.error());
  return Value::FromJson(*found);
}

std::vector<PathPlaceholder> FindPathPlaceholders(std::string_view text) {
  // Group 1 is the whole placeholder and group 2 is the path. The path must start with "$" and
  // hold no brace, so "{{notapath}}" does not match.
  static const RE2 kPlaceholder(R"((\{\{(\$[^{}]+)\}\}))");
  std::vector<PathPlaceholder> out;
  re2::StringPiece in(text.data(), text.size());
  PathPlaceholder p;
  while (RE2::FindAndConsume(&in, kPlaceholder, &p.whole, &p.path)) out.push_back(p);
  return out;
}

base::Result<std::string> ReplacePathPlaceholders(const Context& ctx, std::string_view text) {
  std::string out(text);
  // ReplaceAll swaps out every copy of a placeholder on its first occurrence. A later duplicate
  // runs the query again, but there is nothing left to replace.
  for (const auto& p : FindPathPlaceholders(text)) {
    auto value = ctx.Query(p.path);
    if (!value) return std::unexpected(value.error());
    auto s = ctx.ConvertToString(*value);
    if (!s) return std::unexpected(s.error());
    out = base::ReplaceAll(out, p.whole, *s);
  }
  return out;
}

std::unique_ptr<Context> NewWrapperContext(Context& ctx, std::string key, Value val) {
  return std::make_unique<WrapperContext>(ctx, std::move(key), std::move(val));
}

}  // namespace workflow
