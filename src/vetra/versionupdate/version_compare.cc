/*
 * Compares dotted version texts as numbers. Both texts are split into parts at each "." and each
 * part becomes the signed integer it starts with. Parts are then compared in pairs, and a part
 * missing from the shorter text counts as 0.
 */
#include "vetra/versionupdate/version_compare.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace versionupdate {

namespace {

// Empty inner parts are kept: "1..2" gives "1", "" and "2". An empty or all-dot text gives one
// empty part, which counts as 0.
std::vector<std::string_view> Parts(std::string_view v) {
  while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = v.find('.');
    parts.push_back(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

// The signed decimal integer at the start of `s`, saturating; 0 when there is none.
int64_t Leading(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
  int64_t n = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int d = s[i] - '0';
    // Stops at the int64 maximum instead of overflowing. The test n > (max - d) / 10 is true
    // exactly when n * 10 + d would go past that maximum.
    n = n > (kMax - d) / 10 ? kMax : n * 10 + d;
  }
  return negative ? -n : n;
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = Parts(a), pb = Parts(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? Leading(pa[i]) : 0;
    int64_t y = i < pb.size() ? Leading(pb[i]) : 0;
    // Example: "4.10" against "4.9.0" agrees on 4, then 10 beats 9 and the result is 1 before the
    // padded third part is reached.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace versionupdate
