// Type-exact equality of two nlohmann trees, for tests and fuzz targets that compare the
// tree read once with the tree nlohmann's own parser builds.
#pragma once

#include <nlohmann/json.hpp>

namespace jsonschema {

// Equal values of equal types, members in the same order (nlohmann's == takes 1, 1u and 1.0
// alike; the decoders do not).
inline bool SameTree(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_structured()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if ((a.is_object() && it.key() != jt.key()) || !SameTree(*it, *jt)) return false;
    return true;
  }
  return a == b;
}

}  // namespace jsonschema
