// The built-in schemas against any document: the first byte picks the kind of document.
#include "fuzz_util.h"
#include "vetra/assets/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr assets::Document kKinds[] = {
      assets::Document::kConfig, assets::Document::kDevicePools, assets::Document::kGlobalResources,
      assets::Document::kSuite,  assets::Document::kGroup,       assets::Document::kTest,
      assets::Document::kStateMachine};
  auto kind = kKinds[data[0] % std::size(kKinds)];
  (void)assets::ValidateJson(kind, fuzz::Text(data + 1, size - 1));
  return 0;
}
