// Version texts ordered as numbers part by part ("4.10.0" after "4.9.0"), never as plain text.
#pragma once

#include <string_view>

namespace versionupdate {

// -1, 0 or 1. Leading and trailing "." are ignored, the shorter text is padded with "0"
// parts, and each part counts as the signed integer it starts with (0 when none: "2-beta"
// is 2, "x" is 0).
int CompareVersions(std::string_view a, std::string_view b);

// Strict weak ordering, for sorting.
inline bool VersionLess(std::string_view a, std::string_view b) { return CompareVersions(a, b) < 0; }

// True when `a` is not newer than `b`.
inline bool CompareVersionString(std::string_view a, std::string_view b) { return CompareVersions(a, b) <= 0; }

}  // namespace versionupdate
