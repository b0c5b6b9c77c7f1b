/*
 * Pins the Go-compatible texts: each formatting verb, the missing-argument marker, float texts at
 * the exponent boundaries, durations across units, quoting of valid and invalid UTF-8, the string
 * helpers, and PlainFloat's exponent-free output.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/float_text.h"
#include "base/strings.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(FormatTest, Verbs) {
  struct Case {
    // Every case is formatted while the array is built; the loop below only compares.
    std::string got, want;
  } cases[] = {
      {Sprintf("%v and %s", "a", std::string("b")), "a and b"},
      {Sprintf("%d items", 42), "42 items"},
      {Sprintf("%q", "say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
      {Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {Sprintf("%v", std::vector<std::string>{}), "[]"},
      {Sprintf("%v", Error("boom")), "boom"},
      {Sprintf("%T", Error("boom")), "*errors.errorString"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%v %v", 1), "1 %!v(MISSING)"},
      {Sprintf("%.2f", 2.5), "2.50"},
      {Sprintf("%v", true), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, GoFloatText) {
  EXPECT_EQ(FormatFloat(1), "1");
  EXPECT_EQ(FormatFloat(2.5), "2.5");
  // 0.0001 has exponent -4 and stays plain, while 0.00001 has exponent -5 and switches to exponent
  // form.
  EXPECT_EQ(FormatFloat(0.0001), "0.0001");
  EXPECT_EQ(FormatFloat(0.00001), "1e-05");
  EXPECT_EQ(FormatFloat(1e21), "1e+21");
  EXPECT_EQ(FormatFloat(123456789), "123456789");
  EXPECT_EQ(FormatFloat(-3.25), "-3.25");
}

TEST(FormatTest, Durations) {
  EXPECT_EQ(DurationString(0s), "0s");
  EXPECT_EQ(DurationString(20s), "20s");
  EXPECT_EQ(DurationString(90s), "1m30s");
  EXPECT_EQ(DurationString(1500ms), "1.5s");
  EXPECT_EQ(DurationString(250ms), "250ms");
  // Minutes appear as 0m once hours are present.
  EXPECT_EQ(DurationString(3h + 2s), "3h0m2s");
  EXPECT_EQ(DurationString(1500ns), "1.5\xc2\xb5s");
}

TEST(FormatTest, QuoteKeepsUtf8AndEscapesBadBytes) {
  EXPECT_EQ(Quote("h\xc3\xa9"), "\"h\xc3\xa9\"");
  // Neither byte begins a valid UTF-8 sequence, so each is hex-escaped, the control byte included.
  EXPECT_EQ(Quote(std::string("\xff\x01", 2)), "\"\\xff\\x01\"");
}

TEST(StringsTest, SplitJoinTrim) {
  // Splitting an empty text yields one empty element, not an empty list.
  EXPECT_EQ(Split("", ","), std::vector<std::string>{""});
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Join({"a", "b"}, ", "), "a, b");
  EXPECT_EQ(TrimSpace("  4.1.0\n"), "4.1.0");
  EXPECT_TRUE(EqualFold("TestPath", "testpath"));
  EXPECT_FALSE(EqualFold("a", "ab"));
}

TEST(FloatTextTest, PlainFloatHasNoExponent) {
  EXPECT_EQ(PlainFloat(3), "3");
  EXPECT_EQ(PlainFloat(2.5), "2.5");
  EXPECT_EQ(PlainFloat(0.5), "0.5");
  EXPECT_EQ(PlainFloat(-12.25), "-12.25");
  // 1e21 has exponent 21, which FormatFloat writes with an exponent; PlainFloat pads the single
  // digit with 21 zeros instead.
  EXPECT_EQ(PlainFloat(1e21), "1000000000000000000000");
  EXPECT_EQ(PlainFloat(1e-7), "0.0000001");
  EXPECT_EQ(PlainFloat(0.1), "0.1");
  EXPECT_EQ(PlainFloat(123456789), "123456789");
}

}  // namespace
}  // namespace base
