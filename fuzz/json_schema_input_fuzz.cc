// A schema taken from the input (as a suite's user-data schema is) and a document to check
// against it: "<schema>\n----\n<document>".
#include "fuzz_util.h"
#include "jsonschema/jsonschema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::SplitParts(fuzz::Text(data, size), "\n----\n", 2);
  // Compiled afresh each time: the shared cache would keep every fuzzed schema.
  auto schema = jsonschema::Schema::Compile(parts[0]);
  if (schema) (void)(*schema)->Validate(parts[1]);
  return 0;
}
