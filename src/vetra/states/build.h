// Building a suite state from its JSON object: keys match without regard to case, members
// the record lacks are ignored. Include from .cc files only (it pulls nlohmann).
#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"
#include "vetra/workflow/state.h"

namespace states {

// Decodes the state object into a new S; `fill` names the record's own fields.
template <typename S, typename Fill>
base::Result<std::shared_ptr<workflow::State>> Build(std::string_view json, Fill fill) {
  auto parsed = base::json::Parse(json);
  if (!parsed) return base::Err(parsed.error());
  auto s = std::make_shared<S>();
  base::json::ObjectDecoder d(*parsed);
  d.Field("Next", s->Next);
  fill(d, *s);
  if (!d.status()) return base::Err(d.status().error());
  return std::shared_ptr<workflow::State>(s);
}

}  // namespace states
