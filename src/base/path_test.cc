/*
 * Checks Clean, Join, Dir, Base and Ext on a table of inputs and expected results, and that
 * ExecutableDir gives an absolute path.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace base::path {
namespace {

TEST(PathTest, CleanAndJoinAsGo) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Clean(""), "."},
      {Clean("a//b/./c/.."), "a/b"},
      {Clean("/../x"), "/x"},
      {Clean("../../x"), "../../x"},
      {Clean("/a/b/"), "/a/b"},
      {Join("/opt/vetra/bin", "../tests/"), "/opt/vetra/tests"},
      {Join("/a", "/b"), "/a/b"},  // an absolute right side does not replace the left
      {Join("", "x"), "x"},
      {Join("a", ""), "a"},
      {Join("a", "b", "c"), "a/b/c"},
      {Dir("/a/b/c"), "/a/b"},
      {Dir("c"), "."},
      {Base("/a/b/"), "b"},
      {Ext("x/y.tar.gz"), ".gz"},
  };
  // Each result is computed when the table is built, so a failure shows the two strings but not
  // which call produced them.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PathTest, ExecutableDirIsAbsolute) {
  auto d = ExecutableDir();
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(IsAbs(*d));
}

}  // namespace
}  // namespace base::path
