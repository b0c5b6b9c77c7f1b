#include "base/version.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"

namespace base {

namespace {

int64_t LeadingInt(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  size_t digits_start = i;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v < (INT64_MAX - 9) / 10) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == digits_start) return 0;
  return neg ? -v : v;
}

std::vector<std::string> Parts(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && v[b] == '.') ++b;
  while (e > b && v[e - 1] == '.') --e;
  return Split(v.substr(b, e - b), ".");
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  auto pa = Parts(a), pb = Parts(b);
  size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, "0");
  pb.resize(n, "0");
  for (size_t i = 0; i < n; ++i) {
    int64_t x = LeadingInt(pa[i]), y = LeadingInt(pb[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool CompareVersionString(std::string_view a, std::string_view b) { return CompareVersions(a, b) <= 0; }

}  // namespace base
