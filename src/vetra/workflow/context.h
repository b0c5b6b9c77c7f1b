// The workflow context: the named variables that the states of one state machine run share,
// read by name or by JSON path. Parallel branches use one context from several threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vetra/workflow/value.h"

namespace workflow {

class Context {
 public:
  virtual ~Context() = default;
  // Text form of a variable for expressions: flags, numbers (plain decimal), texts; anything
  // else fails with "Type not supported ".
  virtual base::Result<std::string> ConvertToString(const Value& value) const = 0;
  // The variable, or null when it is not set.
  virtual Value Get(const std::string& key) const = 0;
  // A JSON path (`$.specificTestGroups[0]`) over the JSON form of all variables.
  virtual base::Result<Value> Query(std::string_view path) const = 0;
  virtual void Set(const std::string& key, Value value) = 0;
};

// Variables in a map under one lock, held for each Get, Set and Query.
class DefaultContext : public Context {
 public:
  base::Result<std::string> ConvertToString(const Value& value) const override;
  Value Get(const std::string& key) const override;
  base::Result<Value> Query(std::string_view path) const override;
  void Set(const std::string& key, Value value) override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, Value> variables_;
};

// A `{{$path}}` placeholder inside a text: the whole placeholder and its JSON path.
struct PathPlaceholder {
  std::string whole;
  std::string path;
};
// Every `{{$...}}` (text between doubled braces that starts with "$" and has no brace), in order.
std::vector<PathPlaceholder> FindPathPlaceholders(std::string_view text);

// Replaces every `{{$path}}` of `text` by the text form (ConvertToString) of ctx.Query(path),
// without quotes; the first query or conversion error is returned.
base::Result<std::string> ReplacePathPlaceholders(const Context& ctx, std::string_view text);

// A view of `ctx` in which Get(key) gives `val`; everything else (Query included) goes to
// `ctx`. A map state runs each element's branch on one. `ctx` must outlive it.
std::unique_ptr<Context> NewWrapperContext(Context& ctx, std::string key, Value val);

}  // namespace workflow
