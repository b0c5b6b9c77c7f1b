/*
 * Loads each value under key k in a one-line document and checks whether it is classed as text.
 * The cases cover quoting, tags, special floats, numbers with prefixes or underscores, and
 * collections, which are never text.
 */
#include "util/yaml_value.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(YamlValueTest, WhichScalarsAreText) {
  const std::pair<const char*, bool> cases[] = {
      {"2.4.0", true},        {"\"2.4\"", true},     {"'7'", true},       {"!!str 2.4", true},
      {"v1", true},           {"yes", true},         {"0x", true},        {"1.2.3-rc1", true},
      {"2.4", false},         {"2", false},          {"-1e3", false},     {".5", false},
      {"0x1F", false},        {"1_000", false},      {"true", false},     {"NULL", false},
      {"~", false},           {".inf", false},       {"-.INF", false},    {".NaN", false},
      {"!!int 7", false},     {"[a]", false},        {"{a: b}", false},
  };
  for (const auto& [value, text] : cases) {
    YAML::Node doc = YAML::Load(std::string("k: ") + value);
    EXPECT_EQ(IsYamlText(doc["k"]), text) << value;
  }
  // k has no value, so it is null rather than a scalar. A key that is absent gives an undefined
  // node, and YamlText returns nothing for it.
  YAML::Node doc = YAML::Load("k:\nj: x");
  EXPECT_FALSE(IsYamlText(doc["k"])) << "an empty value is null";
  EXPECT_FALSE(YamlText(doc["missing"]).has_value());
  EXPECT_EQ(YamlText(doc["j"]), "x");
}

}  // namespace
}  // namespace util
