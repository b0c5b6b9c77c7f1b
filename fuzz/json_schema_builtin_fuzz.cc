// The built-in schemas against any document: the first byte picks the kind of document.
// Reading it once (ValidateAndDecode) must give what reading its text for each step gives:
// the same stage, the same error, the same tree for the decoder.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz_util.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/same_tree.h"
#include "vetra/assets/assets.h"

namespace {

using jsonschema::SameTree;

struct Outcome {
  int stage = 0;  // 0 read, 1 validation failed, 2 decoding failed
  std::string error;
  nlohmann::json tree;
};

Outcome ReadByText(assets::Document kind, std::string_view text) {
  if (auto s = jsonschema::ValidateJsonSyntax(text); !s) return {1, s.error().message(), nullptr};
  if (auto e = jsonschema::ValidateJsonAgainstSchema(text, *assets::SchemaFor(kind))) return {1, e->str(), nullptr};
  auto parsed = base::json::Parse(text);
  if (!parsed) return {2, parsed.error().message(), nullptr};
  return {0, "", *parsed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr assets::Document kKinds[] = {
      assets::Document::kConfig, assets::Document::kDevicePools, assets::Document::kGlobalResources,
      assets::Document::kSuite,  assets::Document::kGroup,       assets::Document::kTest,
      assets::Document::kStateMachine};
  auto kind = kKinds[data[0] % std::size(kKinds)];
  std::string_view text = fuzz::Text(data + 1, size - 1);
  (void)assets::ValidateJson(kind, text);

  Outcome once;
  auto r = assets::ValidateAndDecode(kind, text, [&](const nlohmann::json& j) {
    once.tree = j;
    return base::Ok();
  });
  if (!r) {
    once.stage = r.error().stage == assets::DocumentStage::kValidate ? 1 : 2;
    once.error = r.error().error.message();
  }
  Outcome by_text = ReadByText(kind, text);
  if (once.stage != by_text.stage || once.error != by_text.error || !SameTree(once.tree, by_text.tree)) std::abort();
  return 0;
}
