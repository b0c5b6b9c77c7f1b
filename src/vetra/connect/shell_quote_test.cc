/*
 * Checks ShellQuotePath against a table of inputs and their expected quoted forms, and checks
 * FileInfo::ModeString and the error text of Lstat on a missing path.
 */
#include "vetra/connect/shell_quote.h"

#include <gtest/gtest.h>

#include "platform/file_info.h"

namespace connectable {
namespace {

// Plain paths pass through unquoted, and anything else is wrapped in single quotes. An embedded
// single quote becomes '\'' inside the quotes. A leading "~" or "~/" stays outside the quotes, but
// "~root/x" is quoted whole.
TEST(ShellQuoteTest, Paths) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/tmp/x/b/c.txt", "/tmp/x/b/c.txt"},
      {"", "''"},
      {"/tmp/a b", "'/tmp/a b'"},
      {"/tmp/$(reboot)", "'/tmp/$(reboot)'"},
      {"/tmp/it's", "'/tmp/it'\\''s'"},
      {"/tmp/x;rm -rf /", "'/tmp/x;rm -rf /'"},
      {"~", "~"},
      {"~/dir with blank/f", "~/'dir with blank/f'"},
      {"~/plain", "~/plain"},
      {"~root/x", "'~root/x'"},
  };
  // The input is streamed with each failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ShellQuotePath(c.in), c.out) << c.in;
}

// Each mode value is compared against its expected ten- or eleven-character text; Lstat's error
// message starts with "lstat" and the path.
TEST(FileInfoTest, ModeText) {
  using platform::FileInfo;
  using platform::Lstat;
  EXPECT_EQ((FileInfo{0040755}).ModeString(), "drwxr-xr-x");
  EXPECT_EQ((FileInfo{0120777}).ModeString(), "Lrwxrwxrwx");
  EXPECT_EQ((FileInfo{0010644}).ModeString(), "prw-r--r--");
  EXPECT_EQ((FileInfo{0020666}).ModeString(), "Dcrw-rw-rw-");
  EXPECT_EQ((FileInfo{0104755}).ModeString(), "urwxr-xr-x");
  EXPECT_EQ((FileInfo{0100644}).ModeString(), "-rw-r--r--");
  EXPECT_EQ(Lstat("/no/such/path").error().message(), "lstat /no/such/path: No such file or directory");
}

}  // namespace
}  // namespace connectable
