/*
 * Table tests for ParseInt and ParseBool. Accepted spellings are checked with their values, and
 * rejected inputs with their exact message. Out-of-range inputs must also carry the kOutOfRange
 * kind, and parse errors must not.
 */
#include "util/strconv.h"

#include <gtest/gtest.h>

#include <limits>

namespace util {
namespace {

TEST(StrconvTest, ParseIntAcceptsGoSyntax) {
  // The extremes show the asymmetric range: 2^63-1 and -2^63 are both accepted, while one past
  // either end is out of range in the next test.
  const std::pair<const char*, int64_t> ok[] = {
      {"0", 0},         {"-0", 0},          {"+12", 12},   {"017", 15},  {"0o17", 15},
      {"0x1F", 31},     {"0b101", 5},       {"1_000", 1000}, {"0x_1f", 31}, {"-0b1", -1},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [text, want] : ok) {
    auto got = ParseInt(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(StrconvTest, ParseIntErrors) {
  // A leading space is not trimmed, and "0x" with no digits is a parse error rather than zero.
  const std::pair<const char*, std::string_view> bad[] = {
      {"", kParseErrorText},     {"-", kParseErrorText},       {"abc", kParseErrorText},
      {"08", kParseErrorText},   {"0x", kParseErrorText},      {"1__0", kParseErrorText},
      {"_1", kParseErrorText},   {"1_", kParseErrorText},      {"1.5", kParseErrorText},
      {" 1", kParseErrorText},   {"9223372036854775808", kRangeErrorText},
      {"-9223372036854775809", kRangeErrorText}, {"0xffffffffffffffffff", kRangeErrorText},
  };
  for (const auto& [text, want] : bad) {
    auto got = ParseInt(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), want) << text;
    // The kind must match the text, because YAML typing tests the kind rather than the message.
    EXPECT_EQ(got.error().Is(base::ErrorKind::kOutOfRange), want == kRangeErrorText) << text;
  }
}

TEST(StrconvTest, ParseBoolSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  // Mixed-case forms other than the listed ones are rejected.
  for (const char* bad : {"", "yes", "tRUE", "2"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().message(), kParseErrorText);
  }
}

}  // namespace
}  // namespace util
