#include "jsonschema/to_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "jsonschema/value.h"

namespace jsonschema {
namespace {

// Equal values of equal types all the way down (nlohmann's == takes 1 and 1u and 1.0 alike).
bool Same(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !Same(it.value(), jt.value())) return false;
    return true;
  }
  return a == b;
}

// The tree handed to the decoders is the one nlohmann builds from the same text.
TEST(ToJsonTest, MatchesNlohmannsOwnParse) {
  const char* texts[] = {
      "null", "true", "\"x\"", "{}", "[]",
      // every way nlohmann types a number
      "[0, -0, 7, -7, 1.0, -0.0, 1e2, 1E-2, 0.1, 2.5e+3, 1e-400, 123456789012345678, -123456789012345678]",
      "[1234567890123456789, 18446744073709551615, 18446744073709551616, 99999999999999999999999]",
      "[-1234567890123456789, -9223372036854775808, -9223372036854775809, 1.7976931348623157e308]",
      // a repeated key holds its last value, wherever it first stood
      R"({"b":1,"a":{"x":1},"b":[2],"a":"last","c":{"d":1,"d":2}})",
      R"({"esc":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000","long key beyond the short string size":"long value beyond the short string size"})",
      "{\"\xC3\xA9\":\"\xF0\x9F\x98\x80\"}",
  };
  for (const char* text : texts) {
    Value v;
    ParseError err;
    ASSERT_TRUE(ParseAll(text, &v, &err)) << text << ": " << err.message;
    nlohmann::json tree;
    ASSERT_TRUE(ToJson(std::move(v), &tree)) << text;
    EXPECT_TRUE(Same(tree, nlohmann::json::parse(text))) << text << "\n" << tree.dump();
  }
}

TEST(ToJsonTest, RepairedTextsAreToldApart) {
  // nlohmann refuses these texts; the validator reads them with U+FFFD in place, also where
  // a repeated key drops the repaired value.
  for (const char* text : {"\"a\xFF\"", "{\"\xC3\":1}", "[\"\\ud800\"]", "\"\\udc00\"", "\"\xED\xA0\x80\"",
                           "{\"a\":\"\xFF\",\"a\":1}", "{\"a\":{\"\\udfff\":1},\"a\":1}"}) {
    for (auto parse : {ParseAll, ParseAllScanned}) {
      Value v;
      ParseError err;
      bool repaired = false;
      ASSERT_TRUE(parse(text, &v, &err, &repaired)) << text;
      EXPECT_TRUE(repaired) << text;
    }
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
  }
  // U+FFFD itself is no repair.
  const char* text = "[\"\xEF\xBF\xBD\\ufffd\"]";
  Value v;
  ParseError err;
  bool repaired = true;
  ASSERT_TRUE(ParseAll(text, &v, &err, &repaired));
  EXPECT_FALSE(repaired);
  nlohmann::json tree;
  ASSERT_TRUE(ToJson(std::move(v), &tree));
  EXPECT_TRUE(Same(tree, nlohmann::json::parse(text)));
}

TEST(ToJsonTest, DeepDocumentsWithoutRecursion) {
  constexpr int kDepth = 4900;  // two levels each: just under the nesting limit
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "{\"a\":[";
  text += "1";
  for (int i = 0; i < kDepth; ++i) text += "]}";
  Value v;
  ParseError err;
  ASSERT_TRUE(ParseAll(text, &v, &err)) << err.message;
  nlohmann::json tree;
  ASSERT_TRUE(ToJson(std::move(v), &tree));
  const nlohmann::json* at = &tree;
  for (int i = 0; i < kDepth; ++i) at = &(*at)["a"][0];
  EXPECT_EQ(*at, 1);
}

}  // namespace
}  // namespace jsonschema
