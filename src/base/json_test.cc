/*
 * Tests the decode rules through ObjectDecoder: which member a field reads from, that a null or
 * missing member leaves the field as it was, that wrong types and numbers outside a field's range
 * fail with an error, and that vectors, maps and optionals decode element by element.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace {

TEST(JsonDecodeTest, ExactKeyThenCaseInsensitiveNullAbsent) {
  // Both "TESTPATH" and "testPath" match the field testPath, but the exact key wins; "Report"
  // reaches the field report only through ASCII case folding.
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

TEST(JsonDecodeTest, NumbersOutsideTheFieldAreErrors) {
  // 1e300, 3000000000, -3000000000 and 1.5 cannot be held exactly by an int and must fail; 2.0 is
  // whole and passes.
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {{R"({"n": 1e300})", false}, {R"({"n": 3000000000})", false}, {R"({"n": -3000000000})", false},
               {R"({"n": 1.5})", false},   {R"({"n": 2.0})", true},         {R"({"n": -7})", true}};
  for (const auto& c : cases) {
    int n = 0;
    EXPECT_EQ(ObjectDecoder(Json::parse(c.doc)).Field("n", n).status().has_value(), c.ok) << c.doc;
  }
  int64_t big = 0;
  EXPECT_FALSE(ObjectDecoder(Json::parse(R"({"n": 9223372036854775808})")).Field("n", big).status().has_value());
  EXPECT_TRUE(ObjectDecoder(Json::parse(R"({"n": 3000000000})")).Field("n", big).status().has_value());
  EXPECT_EQ(big, 3000000000);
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
