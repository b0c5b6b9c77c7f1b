// Number and boolean parsing with the rules (prefixes, underscores, spellings) and the
// short error texts that single-dash flags and generic YAML typing both rely on.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace util {

inline constexpr std::string_view kParseErrorText = "parse error";
inline constexpr std::string_view kRangeErrorText = "value out of range";

// Go's strconv.ParseInt(text, 0, 64): sign, 0b/0o/0x or leading-0 octal prefixes, "_" between
// digits. Errors are kParseErrorText and kRangeErrorText.
base::Result<int64_t> ParseInt(std::string_view text);
// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
base::Result<bool> ParseBool(std::string_view text);

}  // namespace util
