// libFuzzer entry: every input is one request body for all eight endpoints (see
// RequestFuzzer for what is checked).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vetra/server/testing/request_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* fuzzer = new server::testing::RequestFuzzer();
  fuzzer->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
