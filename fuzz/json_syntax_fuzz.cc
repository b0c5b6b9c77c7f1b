// The JSON syntax check every input file passes first. A UTF-8 document it accepts must also
// be one the decoders can parse, or the check lets through what decoding then fails on.
// (Invalid UTF-8 inside texts passes the check, as it does in the runner's original format,
// and is left to the decoders' error.)
#include <cstdlib>

#include "base/json.h"
#include "fuzz_util.h"
#include "jsonschema/jsonschema.h"

namespace {

bool ValidUtf8(std::string_view s) {
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1, cp = c & 0x1F;
    } else if ((c >> 4) == 0xE) {
      n = 2, cp = c & 0x0F;
    } else if ((c >> 3) == 0x1E) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Status syntax = jsonschema::ValidateJsonSyntax(text);
  if (syntax && ValidUtf8(text) && !base::json::Parse(text)) std::abort();
  return 0;
}
