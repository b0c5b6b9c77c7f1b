/*
 * Tests the log-line parser, secret masking and OutputCause's bounded cause texts by feeding them
 * lines and comparing the exact strings they return. They pin down the line limit, the byte cut
 * with its "..." suffix, and the order in which secrets are masked.
 */
#include "vetra/executor/cause.h"

#include <gtest/gtest.h>

namespace executor {
namespace {

// Only lines that begin with a closed time="..." field count as log lines. A missing time field or
// an unterminated quote gives nullopt, and a line with a level but no msg gives an empty message.
TEST(CauseTest, LogLinesAreRecognisedByTheirFormOnly) {
  struct Case {
    std::string line;
    std::optional<LogLine> want;
  } cases[] = {
      {R"(time="2026-01-02T03:04:05+01:00" level=error msg=DUT operating system type has not been provided)",
       LogLine{"error", "DUT operating system type has not been provided"}},
      {R"(time="t" level=info msg=Running test case testCaseId=T1)", LogLine{"info", "Running test case testCaseId=T1"}},
      {R"(time="t" level=warning)", LogLine{"warning", ""}},
      {"level=error msg=not from a logger", std::nullopt},
      {R"(time="unterminated level=error msg=x)", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseLogLine(c.line);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->level, c.want->level) << c.line;
    EXPECT_EQ(got->message, c.want->message) << c.line;
  }
}

TEST(CauseTest, MaskingLeavesNoPartOfASecret) {
  // Both secrets are replaced because "abc123" is masked before "abc". Masking the shorter one
  // first would leave "****123". The empty secret is ignored.
  EXPECT_EQ(MaskSecrets("key abc123 and abc", {"abc", "abc123", ""}), "key **** and ****");
  EXPECT_EQ(MaskSecrets("nothing here", {}), "nothing here");
}

// Of the four error lines, "first" is dropped because only the last three are kept. The info log
// line on standard error keeps its own info level, and neither the empty line nor the repeat adds
// an entry.
TEST(CauseTest, KeepsTheLastErrorLinesBoundedAndMasked) {
  OutputCause cause({"topsecret"});
  cause.Add(R"(time="t" level=info msg=Setting up)", false, false);
  cause.Add("plain standard output", false, false);
  cause.Add(R"(time="t" level=error msg=first)", false, false);
  cause.Add("second from standard error", true, false);
  cause.Add("second from standard error", true, false);  // repeated: kept once
  cause.Add(R"(time="t" level=fatal msg=third with topsecret)", false, false);
  cause.Add(R"(time="t" level=info msg=an info line on standard error)", true, false);
  cause.Add("", true, false);
  cause.Add(R"(time="t" level=panic msg=fourth)", false, true);
  EXPECT_EQ(cause.ErrorCause(), "second from standard error\nthird with ****\nfourth");
  // Before the limit, every kind of line counts; the last one came after it.
  EXPECT_EQ(cause.TimeoutCause(), "second from standard error\nthird with ****\nan info line on standard error");

  // A long line is cut at a character boundary, after the masking.
  OutputCause longLine({"SECRET"});
  // 297 bytes of x, then the secret, then a two-byte tail. After masking this is 297 + 4 + 2 = 303
  // bytes, which is cut to 300 bytes ("x"×297 + "***") with "..." appended beyond the limit.
  std::string text = std::string(kCauseLineBytes - 3, 'x') + "SECRET" + "\xc3\xa9";
  longLine.Add(text, true, false);
  std::string got = longLine.ErrorCause();
  EXPECT_EQ(got, std::string(kCauseLineBytes - 3, 'x') + "***...");
  // A cause that was never fed yields an empty text, not a placeholder.
  EXPECT_EQ(OutputCause(std::vector<std::string>{}).ErrorCause(), "");

  OutputCause utf8(std::vector<std::string>{});
  // 299 bytes of y plus two bytes make 301 bytes. A cut at 300 would split the last character, so
  // it falls back to 299 bytes before the "...".
  utf8.Add(std::string(kCauseLineBytes - 1, 'y') + "\xc3\xa9", true, false);
  EXPECT_EQ(utf8.ErrorCause(), std::string(kCauseLineBytes - 1, 'y') + "...");
}

}  // namespace
}  // namespace executor
