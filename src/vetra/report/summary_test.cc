/*
 * Checks the summary helpers against fixed inputs with known outputs: time formatting, group
 * verdicts, reason shortening and column alignment.
 */
#include "vetra/report/summary.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(SummaryTest, ExecutionTimeForms) {
  EXPECT_EQ(FormatExecutionTime(3725), "1h2m5s");
  EXPECT_EQ(FormatExecutionTime(3600), "1h0m0s");
  EXPECT_EQ(FormatExecutionTime(65), "1m5s");
  EXPECT_EQ(FormatExecutionTime(59), "59s");
  EXPECT_EQ(FormatExecutionTime(0), "0s");
}

TEST(SummaryTest, GroupResults) {
  // Errors count as failures, so {3, 0, 1, 2} fails despite its skips. An empty group {0, 0, 0, 0}
  // passes.
  struct Case {
    int64_t tests, failures, errors, skipped;
    const char* want;
  } cases[] = {
      {3, 0, 0, 1, "PASSED"}, {3, 0, 0, 3, "SKIPPED"}, {3, 1, 0, 0, "FAILED"}, {3, 0, 1, 2, "FAILED"},
      {0, 0, 0, 0, "PASSED"}, {2, 0, 0, 0, "PASSED"},
  };
  for (const auto& c : cases) {
    JUnitTestGroupResult g;
    // Printing the four counts on a mismatch identifies which case failed.
    g.Tests = c.tests, g.Failures = c.failures, g.Errors = c.errors, g.Skipped = c.skipped;
    EXPECT_EQ(GroupResultText(g), c.want) << c.tests << "/" << c.failures << "/" << c.errors << "/" << c.skipped;
  }
}

TEST(SummaryTest, ShortReason) {
  EXPECT_EQ(ShortReason("step 3 [Error: device offline] while flashing"), "[Error: device offline] while flashing");
  EXPECT_EQ(ShortReason("step 3 [Error: x] tail\nnext line"), "[Error: x] tail");
  EXPECT_EQ(ShortReason("no marker\nsecond"), "no marker\nsecond");
  // The marker needs a blank after the colon, so this message is returned unchanged.
  EXPECT_EQ(ShortReason("[Error:no blank]"), "[Error:no blank]");
}

// In the third case, the four "é" take 8 bytes but count as 4 characters, giving column (4 + 4 +
// 7) / 8 * 8 = 8 and one tab per line. Counting bytes would give column 16 and two tabs after
// "abcd".
TEST(SummaryTest, AlignColumnsPadsEachBlockToItsOwnTabStop) {
  // Longest first cell 17 characters: column 24; a 2-character cell needs 3 tabs.
  EXPECT_EQ(AlignColumns("Tests Completed: \t1\nab\t2\nbreak\nx\ty\n"),
            "Tests Completed: \t1\nab\t\t\t2\nbreak\nx\ty\n");
  // The longest cell gets at least 4 columns of room, so 20 characters move to 24.
  EXPECT_EQ(AlignColumns("1234\ta\n12345678901234567890\tb"), "1234\t\t\ta\n12345678901234567890\tb");
  // Lengths count characters, not bytes.
  EXPECT_EQ(AlignColumns("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\ta\nabcd\tb"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\ta\nabcd\tb");
  // A single line with no tab is copied as is, trailing newline included.
  EXPECT_EQ(AlignColumns("no tabs\n"), "no tabs\n");
}

}  // namespace
}  // namespace report
