// The JSON syntax check every input file passes first. A document it accepts without repairs
// must also be one the decoders can parse, to the same tree, or the check lets through what
// decoding then fails on. (Invalid UTF-8 and lone surrogate escapes inside texts pass the
// check as U+FFFD, as in the runner's original format, and are left to the decoders' error.)
// The one-pass parse must agree with the scanner's two passes in verdict, error and tree.
#include <cstdlib>

#include "base/json.h"
#include "fuzz_util.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/same_tree.h"
#include "jsonschema/to_json.h"
#include "jsonschema/value.h"

namespace {

using jsonschema::SameTree;

void CompareParses(std::string_view text) {
  jsonschema::Value fast, slow;
  jsonschema::ParseError fast_err, slow_err;
  bool fast_repaired = false, slow_repaired = false;
  bool fast_ok = jsonschema::ParseAll(text, &fast, &fast_err, &fast_repaired);
  bool slow_ok = jsonschema::ParseAllScanned(text, &slow, &slow_err, &slow_repaired);
  if (fast_ok != slow_ok || fast_repaired != slow_repaired) std::abort();
  if (!fast_ok) {
    if (fast_err.kind != slow_err.kind || fast_err.message != slow_err.message || fast_err.offset != slow_err.offset)
      std::abort();
    return;
  }
  if (!(fast == slow)) std::abort();
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (fast_repaired) {  // nlohmann refuses what the validator repairs
    if (!parsed.is_discarded()) std::abort();
    return;
  }
  nlohmann::json tree;
  if (!jsonschema::ToJson(std::move(fast), &tree) || parsed.is_discarded() || !SameTree(tree, parsed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Status syntax = jsonschema::ValidateJsonSyntax(text);
  jsonschema::Value tree;
  if (jsonschema::ParseJson(text, &tree).has_value() != syntax.has_value()) std::abort();
  CompareParses(text);
  return 0;
}
