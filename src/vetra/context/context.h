// The run context: one JSON document per test run that test cases read by JSON path, with
// `!!path` whole-value references and `{{path}}` interpolation resolved on every read.
// Values in it may be secrets: nothing here logs a looked-up value, only paths.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vetracontext {

// Top-level keys visible to one lookup only, on top of (and replacing) the document's own.
using ExtraDefs = std::map<std::string, nlohmann::json>;

struct GetValueResult {
  // The resolved value; null when nothing was found.
  std::shared_ptr<const nlohmann::json> Value;
  // Every path looked up while resolving, the requested one included, as written.
  std::vector<std::string> EncounteredJsonPaths;
  // Those of them that could not be resolved.
  std::vector<std::string> UnresolvedJsonPaths;
};

class Context {
 public:
  virtual ~Context() = default;

  // A deep copy that can be changed independently.
  virtual std::unique_ptr<Context> Clone() const = 0;

  // Looks `jsonPath` up ("device.id", ".device.id" and "$.device.id" are the same lookup) and
  // resolves the references inside the found value. Fills `result` in every case: a failed
  // lookup still reports the paths it met. Safe to call from several threads at once.
  virtual base::Status GetValue(std::string_view jsonPath, const ExtraDefs& extraDefs,
                                GetValueResult* result) const = 0;
  base::Status GetValue(std::string_view jsonPath, GetValueResult* result) const;

  // Sets `value` at a dotted path ("device", "a.b"); safe against concurrent lookups.
  virtual base::Status PutValue(std::string_view path, const nlohmann::json& value) = 0;
};

// An empty context.
std::unique_ptr<Context> NewContext();

}  // namespace vetracontext
