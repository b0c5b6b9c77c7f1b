// The JSON path parser and its filters: "<path>\n<document>"; a document that does not parse
// is replaced by a fixed one, so that every path is also evaluated.
#include <nlohmann/json.hpp>

#include "fuzz_util.h"
#include "jsonpath/path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json kFallback = nlohmann::json::parse(
      R"({"a":{"b":[1,2.5,"x",true,null,{"k":1},{"k":"v","n":[3,4]}]},"c":"d","e":[[1],[2,3]],"": 0})");
  auto parts = fuzz::SplitParts(fuzz::Text(data, size), "\n", 2);
  auto path = jsonpath::Path::Compile(parts[0]);
  if (!path) return 0;
  nlohmann::json doc = nlohmann::json::parse(parts[1], nullptr, false);
  (void)path->Evaluate(doc.is_discarded() ? kFallback : doc);
  return 0;
}
