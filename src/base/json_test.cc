#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(JsonDecodeTest, ExactKeyThenCaseInsensitiveNullAbsent) {
  auto j = Json::parse(R"({"TESTPATH":"upper","testPath":"exact","Report":"r","n":null,"extra":1})");
  std::string test_path, report = "keep", n = "keep";
  ObjectDecoder d(j);
  d.Field("testPath", test_path).Field("report", report).Field("n", n);
  ASSERT_TRUE(d.status().has_value());
  EXPECT_EQ(test_path, "exact");
  EXPECT_EQ(report, "r");
  EXPECT_EQ(n, "keep");  // null means absent
}

TEST(JsonDecodeTest, WrongTypeIsAnError) {
  auto j = Json::parse(R"({"testPath": 5})");
  std::string s;
  auto st = ObjectDecoder(j).Field("testPath", s).status();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal number into field testPath of type string");
}

TEST(JsonDecodeTest, ListsMapsAndOptionals) {
  auto j = Json::parse(R"({"ids":["a","b"],"m":{"x":1.5},"o":true})");
  std::vector<std::string> ids;
  std::map<std::string, double> m;
  std::optional<bool> o, missing;
  ASSERT_TRUE(ObjectDecoder(j).Field("ids", ids).Field("m", m).Field("o", o).Field("z", missing).status());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m.at("x"), 1.5);
  EXPECT_EQ(o, true);
  EXPECT_FALSE(missing.has_value());
}

}  // namespace
}  // namespace base::json
