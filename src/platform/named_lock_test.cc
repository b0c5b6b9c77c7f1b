/*
 * Exercises NamedLock within one process, checks key validation, and tests across processes with a
 * helper child that holds a lock until it is killed.
 */
#include "platform/named_lock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/line_reader.h"
#include "platform/process.h"

namespace platform {
namespace {

// The process id keeps the keys of parallel test runs on one host apart.
std::string TestKey(const char* name) { return "VETRA_test_" + std::string(name) + "_" + std::to_string(getpid()); }

TEST(NamedLockTest, OneHolderPerKey) {
  auto a = NewNamedLock(TestKey("one"));
  auto b = NewNamedLock(TestKey("one"));
  auto other = NewNamedLock(TestKey("other"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ((*a)->TryLock(), true);
  EXPECT_EQ((*a)->TryLock(), true);  // holding it already
  EXPECT_EQ((*b)->TryLock(), false);
  EXPECT_EQ((*other)->TryLock(), true);
  ASSERT_TRUE((*a)->Unlock());
  EXPECT_FALSE((*a)->Unlock().has_value());
  EXPECT_EQ((*b)->TryLock(), true);
  b->reset();  // destruction releases
  // a gets the lock only because destroying b, the holder, freed the name.
  EXPECT_EQ((*a)->TryLock(), true);
}

TEST(NamedLockTest, BadKeysAreRefused) {
  for (const std::string& key : std::vector<std::string>{"", "a/b", "has space", std::string(81, 'k')}) {
    EXPECT_FALSE(NewNamedLock(key).has_value()) << key;
  }
}

TEST(NamedLockTest, HeldByChildUntilItIsKilled) {
  const std::string key = TestKey("child");
  ProcessOptions o;
  o.program = PLATFORM_TEST_HELPER;
  o.args = {"lock", key};
  auto child = StartProcess(o);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  LineReader lines((*child)->Stdout());
  // Waiting for "locked" makes sure the child holds the name before this process tries it.
  EXPECT_EQ(lines.ReadLine(), "locked");

  auto here = NewNamedLock(key);
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)->TryLock(), false);

  // SIGKILL: the child gets no chance to unlock; the system must release it.
  ASSERT_TRUE((*child)->Kill());
  // Waiting makes sure the child has died before the retry.
  ASSERT_TRUE((*child)->Wait().has_value());
  EXPECT_EQ((*here)->TryLock(), true);
}

}  // namespace
}  // namespace platform
