#include "platform/console.h"

#include <unistd.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/fd_posix.h"
#include "platform/line_reader.h"

namespace platform {
namespace {

using std::chrono::seconds;

// Standard input is process-wide, so the whole story runs as one test: the test plays the
// terminal by feeding the "real" standard input through a pipe of its own.
TEST(ConsoleTest, StdinPipeCopiesLinesAndCanBeWoken) {
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  auto terminal = posix::MakePipe();
  ASSERT_TRUE(terminal);
  ASSERT_EQ(dup2(terminal->read_end.get(), 0), 0);
  terminal->read_end.reset();

  auto w = GetPipeConnectedToStdin();
  ASSERT_TRUE(w.has_value()) << w.error().message();
  auto again = GetPipeConnectedToStdin();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*w, *again);

  auto type = [&](const std::string& s) { ASSERT_TRUE(posix::WriteAll(terminal->write_end.get(), s)); };
  type("Y\r\n\nsecond\n");
  EXPECT_EQ(ReadStdinLine(), "Y");
  EXPECT_EQ(ReadStdinLine(), "");
  EXPECT_EQ(ReadStdinLine(), "second");

  // A prompt that timed out wakes its waiting reader through the write end.
  auto waiting = std::async(std::launch::async, [] { return ReadStdinLine(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE((*w)->Write(" \n"));
  ASSERT_EQ(waiting.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), " ");

  // Over-long lines arrive in pieces instead of stopping the copy.
  type(std::string(kMaxLineBytes + 10, 'x') + "\nafter\n");
  EXPECT_EQ(ReadStdinLine(), std::string(kMaxLineBytes, 'x'));
  EXPECT_EQ(ReadStdinLine(), std::string(10, 'x'));
  EXPECT_EQ(ReadStdinLine(), "after");

  // The terminal goes away: the pipe stays usable for wake-ups.
  terminal->write_end.reset();
  ASSERT_TRUE((*w)->Write("wake\n"));
  EXPECT_EQ(ReadStdinLine(), "wake");

  ASSERT_EQ(dup2(saved_stdin, 0), 0);
  close(saved_stdin);
}

}  // namespace
}  // namespace platform
