/*
 * Tests the line format, the registry's fallback to the console logger, and that a panic line is
 * written before the throw.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <re2/re2.h>

namespace base::log {
namespace {

TEST(LogTest, LineFormatWithFields) {
  auto sink = std::make_shared<MemorySink>();
  Logger l("t", sink, Level::kInfo);
  // The pattern pins how field values print: the error as its text and the vector as [a b]; the
  // debug line stays out at info level.
  l.Info("Loading suite", {{"err", Error("bad thing")}, {"suiteId", "FLQ"}, {"ids", std::vector<std::string>{"a", "b"}}});
  l.Debug("hidden");
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(RE2::FullMatch(lines[0],
                             R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=info msg=Loading suite err=bad thing suiteId=FLQ ids=\[a b\])re"))
      << lines[0];
}

TEST(LogTest, RegistryFallsBackToConsole) {
  auto sink = std::make_shared<MemorySink>();
  // This replaces the process-wide console logger, so later console output in the test binary
  // lands in this sink.
  SetDefaultLogger(sink);
  EXPECT_EQ(Get("nope"), nullptr);
  GetOrConsole("nope")->Warn("x");
  EXPECT_NE(sink->Text().find("level=warning msg=x"), std::string::npos);
  auto f = CreateFileLogger("named", std::make_shared<MemorySink>());
  EXPECT_EQ(Get("named"), f);
}

TEST(LogTest, PanicLevelThrowsAfterWriting) {
  auto sink = std::make_shared<MemorySink>();
  Logger l("t", sink, Level::kError);
  EXPECT_THROW(l.PanicLog("Failed to release single process guard"), base::Panic);
  EXPECT_NE(sink->Text().find("level=panic"), std::string::npos);
}

}  // namespace
}  // namespace base::log
