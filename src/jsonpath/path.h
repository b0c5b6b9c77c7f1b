// The JSON path query over a nlohmann JSON tree: `$`, `.name`, `['name']`, `[n]`, slices,
// `[*]`, `.*` and filters `[?(...)]`. One implementation shared by every module.
//
// A path walks one value at a time. `[*]`, slices and filters turn the walk into a result list:
// an index or slice after them picks from that list (`a[?(@.k == 1)][0]` is the first match),
// a member step applies to every item that has the member. A missing member or an index out of
// range on a single value is an error. Recursive descent (`..`) and unions are not supported.
// Error messages name keys and indexes, never values, so they are safe to log.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace jsonpath {

// The document a path is evaluated on, given member by member so that callers can layer
// top-level members without copying a whole document.
class Root {
 public:
  virtual ~Root() = default;
  // The top-level member `name`, or nullptr when there is none.
  virtual const nlohmann::json* Member(const std::string& name) const = 0;
  // The whole document; used only by paths that do not start with a member step.
  virtual const nlohmann::json& Whole() const = 0;
};

// A compiled path; cheap to copy, immutable, safe to share between threads.
class Path {
 public:
  static base::Result<Path> Compile(std::string_view text);

  base::Result<nlohmann::json> Evaluate(const nlohmann::json& root) const;
  base::Result<nlohmann::json> Evaluate(const Root& root) const;

  const std::string& text() const;

  struct Impl;

 private:
  friend struct PathAccess;
  explicit Path(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Compiles and evaluates in one go.
base::Result<nlohmann::json> Query(const nlohmann::json& root, std::string_view path);

}  // namespace jsonpath
