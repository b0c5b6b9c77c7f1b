// Version texts ("1.10.0") compared numerically part by part, never byte-wise.
#pragma once

#include <string_view>

namespace base {

// True when version `a` is not newer than `b`: dots stripped at both ends, parts padded with
// "0", each part read as the leading signed integer (no number reads as 0).
bool CompareVersionString(std::string_view a, std::string_view b);

// -1, 0 or 1 under the same reading; a strict weak ordering for sorting.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace base
