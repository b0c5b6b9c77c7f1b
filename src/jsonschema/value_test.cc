/*
 * Tests for the value tree parser and the decimal helper: string decoding and UTF-8 repair,
 * repeated keys, verbatim number texts, the one-pass parse checked against the two-pass scanner,
 * stream parsing, canonical encoding, and exact decimal compare, multiple-of and formatting.
 * MustParse and Dec record a non-fatal failure and still return, so a test keeps running after one
 * bad parse.
 */
#include "jsonschema/value.h"

#include <gtest/gtest.h>

#include "jsonschema/decimal.h"

namespace jsonschema {
namespace {

// EXPECT rather than ASSERT: on failure the value is returned as ParseAll left it, and the message
// shows the parser's error text.
Value MustParse(std::string_view text) {
  Value v;
  ParseError err;
  EXPECT_TRUE(ParseAll(text, &v, &err)) << err.message;
  return v;
}

Decimal Dec(std::string_view text) {
  Decimal d;
  EXPECT_TRUE(Decimal::Parse(text, &d)) << text;
  return d;
}

TEST(ValueTest, StringsDecodeEscapesAndRepairBadUtf8) {
  Value v = MustParse(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "\ud800x", "\udc00"])");
  ASSERT_EQ(v.items().size(), 4u);
  EXPECT_EQ(v.items()[0].text(), "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(v.items()[1].text(), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v.items()[2].text(), "\xEF\xBF\xBDx");  // lone surrogate becomes U+FFFD
  EXPECT_EQ(v.items()[3].text(), "\xEF\xBF\xBD");
  // Not raw: the input holds real bytes 0xFF and 0xC3, and 0xC3 is a lead byte followed by the
  // quote, so both are invalid and RuneCount gives 3 ('a' plus two replacements).
  Value bad = MustParse("\"a\xFF\xC3\"");  // each invalid byte becomes one U+FFFD
  EXPECT_EQ(bad.text(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(RuneCount(bad.text()), 3u);
}

TEST(ValueTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The third pair repeats "a", so "a" stays at index 0 but now holds the object, and only two
  // members remain.
  Value v = MustParse(R"({"a":1,"b":2,"a":{"x":[3]}})");
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].first, "a");
  EXPECT_TRUE(v.members()[0].second.is_object());
  EXPECT_EQ(v.members()[1].first, "b");
  // Large objects take the hashed path.
  std::string big = "{";
  // Twenty keys k0 to k19, then k3 again: the count stays 20 and k3 keeps index 3 with the value
  // "last".
  for (int i = 0; i < 20; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":\"last\"}";
  Value b = MustParse(big);
  EXPECT_EQ(b.members().size(), 20u);
  EXPECT_EQ(b.Find("k3")->text(), "last");
  EXPECT_EQ(b.members()[3].first, "k3");
}

TEST(ValueTest, NumbersKeepTheirText) {
  Value v = MustParse("[1.50, -0, 1E2, 123456789012345678901234567890]");
  EXPECT_EQ(v.items()[0].text(), "1.50");
  EXPECT_EQ(v.items()[3].text(), "123456789012345678901234567890");
}

// The one-pass parse against the scanner's two passes: the same verdict, the same error
// (kind, words and offset) and the same tree, for every way a text can go wrong.
TEST(ValueTest, OnePassParseAgreesWithTheScanner) {
  std::vector<std::string> texts = {
      "{}", "[]", " [ ] ", "0", "-0", "\"x\"", "true", "null", "1e-400", "[1.50,-0.0e+0,1E2,{\"a\":[]}]",
      "{\"a\":1,\"b\":2,\"a\":3}", "\"\\u00e9\\ud83d\\ude00\\/\\b\"", "\"\\ud800x\\udc00\"", "\"a\xFF\xC3(\xED\xA0\x80\"",
      "\"\xEF\xBF\xBD\"", "{\"\\u0000\":\"\\u0000\"}", "\t\r\n{ \"k\" : [ true , false ] }\n",
      // broken
      "", "   ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "{]", "[}", "01", "1.", "-", "1e", "1e+", ".5", "+1",
      "tru", "trux", "nul", "[1 2]", "1 2", "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12G4\"", "\"\\u12\"",
      "\xEF\xBB\xBF{}", "{}x", "[\"a\",]", "[1e400]", "[1e400, }", "{\"a\":-}", "\"\\", "[0x10]", "[NaN]",
  };
  // Depths around kMaxNestingDepth (10000), built from arrays alone and from arrays closed by an
  // object, so both parsers must reach and pass the limit on each container kind.
  for (int depth : {9997, 9998, 9999, 10000, 10001}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']'));
    texts.push_back(std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']'));
  }
  for (const auto& text : texts) {
    Value fast, slow;
    ParseError fast_err, slow_err;
    bool fast_ok = ParseAll(text, &fast, &fast_err);
    bool slow_ok = ParseAllScanned(text, &slow, &slow_err);
    // Deep texts run to 20000 bytes, so failure messages show at most the first 40.
    std::string shown = text.size() > 40 ? text.substr(0, 40) + "..." : text;
    ASSERT_EQ(fast_ok, slow_ok) << shown;
    if (fast_ok) {
      EXPECT_TRUE(fast == slow) << shown;
    } else {
      EXPECT_EQ(fast_err.kind, slow_err.kind) << shown;
      EXPECT_EQ(fast_err.message, slow_err.message) << shown;
      EXPECT_EQ(fast_err.offset, slow_err.offset) << shown;
    }
  }
}

TEST(ValueTest, StreamParseReadsTheFirstValueOnly) {
  Value v;
  ParseError err;
  EXPECT_TRUE(ParseFirst(" {\"a\":1} trailing", &v, &err));
  EXPECT_EQ(v.members().size(), 1u);
  // The number ends at 'a', and the trailing text is not read.
  EXPECT_TRUE(ParseFirst("123abc", &v, &err));
  EXPECT_EQ(v.text(), "123");
  EXPECT_TRUE(ParseFirst("[1e400]", &v, &err));  // numbers of any size are kept
  EXPECT_FALSE(ParseFirst(" \n", &v, &err));
  EXPECT_EQ(err.message, "EOF");
  EXPECT_FALSE(ParseFirst("{\"a\":", &v, &err));
  EXPECT_EQ(err.message, "unexpected EOF");
  EXPECT_FALSE(ParseFirst("tru", &v, &err));
  EXPECT_EQ(err.message, "unexpected EOF");
  EXPECT_FALSE(ParseFirst("{]", &v, &err));
  EXPECT_EQ(err.message, "invalid character ']' looking for beginning of object key string");
}

TEST(ValueTest, CanonicalFormComparesNumbersByValueAndSortsKeys) {
  EXPECT_EQ(Canonical(MustParse(R"({"b":[1.0,2e0],"a":"<&>"})")), R"({"a":"\u003c\u0026\u003e","b":[1,2]})");
  // Exponent form starts at 1e21 and below 1e-6; 123456.5 stays plain.
  EXPECT_EQ(Canonical(MustParse("1e21")), "1e+21");
  EXPECT_EQ(Canonical(MustParse("0.0000001")), "1e-7");
  EXPECT_EQ(Canonical(MustParse("123456.5")), "123456.5");
  // The raw bytes E2 80 A8 (U+2028) are written as an escape, as is the control character U+0001.
  EXPECT_EQ(Canonical(MustParse("\"\xE2\x80\xA8\\u0001\"")), "\"\\u2028\\u0001\"");
}

TEST(DecimalTest, ComparesExactly) {
  EXPECT_EQ(Dec("0.1").Compare(Dec("1e-1")), 0);
  EXPECT_EQ(Dec("-0").Compare(Dec("0.0")), 0);
  // The difference lies in the 16th fractional digit, so the comparison must be exact to see it.
  EXPECT_EQ(Dec("65535").Compare(Dec("65535.0000000000000001")), -1);
  EXPECT_EQ(Dec("-2").Compare(Dec("-10")), 1);
  EXPECT_EQ(Dec("100").Compare(Dec("99.99")), 1);
  EXPECT_EQ(Dec("0.12").Compare(Dec("0.123")), -1);
  EXPECT_TRUE(Dec("1.0").IsInteger());
  EXPECT_TRUE(Dec("1.5e1").IsInteger());
  EXPECT_FALSE(Dec("1.5").IsInteger());
  // 1e-400 is positive yet far below any integer, so it is not one.
  EXPECT_FALSE(Dec("1e-400").IsInteger());
}

TEST(DecimalTest, MultipleOfWithoutBinaryRounding) {
  EXPECT_TRUE(Dec("0.3").IsMultipleOf(Dec("0.1")));
  EXPECT_FALSE(Dec("0.35").IsMultipleOf(Dec("0.1")));
  EXPECT_TRUE(Dec("5").IsMultipleOf(Dec("0.5")));
  EXPECT_FALSE(Dec("1").IsMultipleOf(Dec("2")));
  EXPECT_TRUE(Dec("-12").IsMultipleOf(Dec("3")));
  // 10^308 is 2^308 times 5^308, so it divides by 4 but not by 3.
  EXPECT_TRUE(Dec("1e308").IsMultipleOf(Dec("4")));
  EXPECT_FALSE(Dec("1e308").IsMultipleOf(Dec("3")));
  EXPECT_TRUE(Dec("0").IsMultipleOf(Dec("7")));
}

TEST(DecimalTest, PrintsTenSignificantDigits) {
  // Exponent form appears when the decimal exponent is below -4 or at least 10, with a two-digit
  // exponent (1e-05); trailing zeros are dropped, and 9999999999.5 rounds up to 1e+10.
  const std::pair<const char*, const char*> cases[] = {
      {"65535", "65535"}, {"1", "1"},         {"0.1", "0.1"},           {"2.5", "2.5"},
      {"1e10", "1e+10"},  {"100", "100"},     {"0.00001", "1e-05"},     {"0.0001", "0.0001"},
      {"-3.25", "-3.25"}, {"0", "0"},         {"123456789012", "1.23456789e+11"},
      {"1234567890", "1234567890"},           {"0.12345678905", "0.123456789"},
      {"9999999999.5", "1e+10"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Dec(in).FormatG10(), want) << in;
}

}  // namespace
}  // namespace jsonschema
