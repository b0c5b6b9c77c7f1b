/*
 * Table-driven test of CheckDeletablePath: each case is a path, whether the logs glob is allowed,
 * and the expected refusal reason.
 */
#include "fernqual/device/path_guard.h"

#include <gtest/gtest.h>

namespace fernqual::device {
namespace {

TEST(CheckDeletablePath, RefusesWhatMustNeverBeDeleted) {
  // The logs glob appears twice, allowed only with glob true. "/home/dut/" passes although "/home"
  // is refused, because system folders match exactly.
  struct C {
    std::string path;
    bool glob;
    std::string why;  // empty: allowed
  } cases[] = {
      {"/home/dut/vetra", false, ""},
      {"/greengrass/v2", false, ""},
      {"/tmp/vetra-scratch", false, ""},
      {"/home/dut/", false, ""},
      {"/tmp/vetra-fernleaf-*", true, ""},
      {"", false, "the path is empty"},
      {"   ", false, "the path is empty"},
      {"/", false, "it is the root folder"},
      {"///", false, "it is the root folder"},
      {"/./", false, "it is the root folder"},
      {"tmp/x", false, "the path is not absolute"},
      {"~/vetra", false, "the path is not absolute"},
      {"/opt/rt/../../etc", false, "the path has \"..\" components"},
      {"/usr", false, "it is a system folder"},
      {"/etc/", false, "it is a system folder"},
      {"//home", false, "it is a system folder"},
      {"/usr/./local", false, "it is a system folder"},
      {"/proc", false, "it is a system folder"},
      {"/tmp/vetra-fernleaf-*", false, "the path has shell wildcards"},
      {"/tmp/*", true, "the path has shell wildcards"},
      {"/opt/rt?", true, "the path has shell wildcards"},
  };
  for (const auto& c : cases) {
    auto s = CheckDeletablePath(c.path, c.glob);
    if (c.why.empty()) {
      EXPECT_TRUE(s) << c.path << ": " << s.error().message();
    } else {
      // ASSERT ends the whole test at the first path wrongly allowed, so later cases go unchecked.
      ASSERT_FALSE(s) << c.path;
      // The reason only has to appear somewhere in the message, as a substring.
      EXPECT_NE(s.error().message().find(c.why), std::string::npos) << s.error().message();
      // rfind from position 0 returning 0 means the message starts with Refuse's prefix.
      EXPECT_EQ(s.error().message().rfind("refusing to delete ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace fernqual::device
