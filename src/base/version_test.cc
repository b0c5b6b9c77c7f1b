#include "base/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(VersionTest, NumericComparison) {
  struct Case {
    const char *a, *b;
    bool want;
  } cases[] = {
      {"1.9.1", "2.0.0", true}, {"2.0.0", "1.9.1", false}, {"1.0", "1.0.0", true},  {"1.0.0", "1.0", true},
      {".1.2.", "1.2", true},   {"1.2", ".1.2.", true},    {"1.10.0", "1.9.1", false}, {"2-beta", "2", true},
      {"x", "0", true},         {"1.-1", "1.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersionString(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(VersionTest, SortsAsAStrictWeakOrdering) {
  std::vector<std::string> v = {"1.10.0", "1.9.1", "1.0", "1.0.0", "0.9"};
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return CompareVersions(a, b) < 0; });
  EXPECT_EQ(v, (std::vector<std::string>{"0.9", "1.0", "1.0.0", "1.9.1", "1.10.0"}));
}

}  // namespace
}  // namespace base
