#include "vetra/command/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

namespace command {
namespace {

using namespace std::chrono_literals;

// Scripted answers; an empty optional stands for a time-out.
Prompter Scripted(std::deque<std::optional<std::string>> answers, std::vector<std::string>* asked) {
  return [answers, asked](const std::string& q) mutable -> base::Result<std::string> {
    asked->push_back(q);
    auto a = answers.front();
    answers.pop_front();
    if (!a) return base::Err("timeout");
    return *a;
  };
}

TEST(ManagedPolicyPromptTest, AnswersAndRounds) {
  std::vector<std::string> asked;
  EXPECT_TRUE(ChooseToUpdateTemplate("FLQ", "y", Scripted({}, &asked)));
  EXPECT_FALSE(ChooseToUpdateTemplate("FLQ", "n", Scripted({}, &asked)));
  EXPECT_TRUE(asked.empty());  // a preset answer never prompts
  EXPECT_TRUE(ChooseToUpdateTemplate("TKQ", "", Scripted({"Y"}, &asked)));
  EXPECT_FALSE(ChooseToUpdateTemplate("TKQ", "", Scripted({std::nullopt}, &asked)));  // time-out counts as no
  asked.clear();
  EXPECT_FALSE(ChooseToUpdateTemplate("FLQ", "", Scripted({"maybe", "x", "Yes"}, &asked)));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1], "the choice made (input provided \"maybe\") is not valid, please select (y/n)");
  EXPECT_EQ(asked[2], "the choice made (input provided \"x\") is not valid, please select (y/n)");
  EXPECT_FALSE(ChooseToUpdateTemplate("FLV2Q", "", Scripted({}, &asked)));  // no prompt for other products
}

// The timed prompt reads the real standard input, so each case runs in a child process whose
// standard input is a pipe written before the prompt starts.
void PromptWithInput(const std::string& input, std::chrono::nanoseconds timeout) {
  int fds[2];
  if (pipe(fds) != 0) _exit(10);
  if (write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) _exit(11);
  dup2(fds[0], 0);
  close(fds[0]);
  // The write end stays open: no end of input, as on a terminal.
  auto answer = PromptUserToRespondWithinTimeout("Continue? (y/n)", timeout);
  if (!answer) {
    fprintf(stderr, "error: %s\n", answer.error().message().c_str());
    _exit(3);
  }
  fprintf(stderr, "answer=[%s]\n", answer->c_str());
  _exit(0);
}

TEST(TimedPromptDeathTest, SkipsEmptyLinesAndTimesOut) {
  EXPECT_EXIT(PromptWithInput("\n\nY\n", 5s), ::testing::ExitedWithCode(0), "answer=\\[Y\\]");
  EXPECT_EXIT(PromptWithInput("", 200ms), ::testing::ExitedWithCode(3),
              "user has not responded within timeout, considering response as no and continuing with execution");
}

}  // namespace
}  // namespace command
