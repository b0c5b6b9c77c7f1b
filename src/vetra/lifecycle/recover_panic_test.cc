/*
 * Checks that RunGuarded sorts thrown values into the three panic kinds. It also checks that a
 * release build logs only the short text and exits with code 1.
 */
#include "vetra/lifecycle/recover_panic.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/log.h"

namespace lifecycle {
namespace {

TEST(RecoverPanicTest, SlotReceivesThePanicKind) {
  base::log::SetDefaultLogger(std::make_shared<base::log::MemorySink>());
  struct Case {
    std::function<void()> body;
    base::Panic::Kind kind;
    std::string value;
  } cases[] = {
      {[] { throw base::Panic::Text("boom"); }, base::Panic::Kind::kText, "boom"},
      {[] { throw std::runtime_error("bad state"); }, base::Panic::Kind::kError, "bad state"},
      {[] { throw 42; }, base::Panic::Kind::kOther, ""},
  };
  // A thrown int is kOther and carries an empty value; only text and error panics keep their text.
  for (const auto& c : cases) {
    PanicSlot slot;
    RunGuarded(nullptr, &slot, c.body);
    ASSERT_TRUE(slot.value.has_value());
    EXPECT_EQ(slot.value->kind, c.kind);
    EXPECT_EQ(slot.value->value, c.value);
  }
  PanicSlot untouched;
  RunGuarded(nullptr, &untouched, [] {});
  EXPECT_FALSE(untouched.value.has_value());
}

TEST(RecoverPanicDeathTest, ReleaseBuildPrintsOnlyTheShortTextAndExitsOne) {
  // EXPECT_EXIT runs the block in a child process. The expected text only appears where
  // config::IsDevBuild() is false, because dev builds print the stack-trace form.
  EXPECT_EXIT(
      {
        base::log::SetDefaultLogger(base::log::StderrSink());
        RunGuarded(nullptr, nullptr, [] { throw base::Panic::Text("broken invariant"); });
      },
      ::testing::ExitedWithCode(1), "Unexpected runtime error: broken invariant\n");
}

}  // namespace
}  // namespace lifecycle
