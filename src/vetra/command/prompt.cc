/*
 * Asks the console yes/no questions of a suite run. The timed prompt reads standard input on a
 * helper thread that hands its first non-empty line through a one-slot queue, while the caller
 * waits on that queue for at most the time-out. TimedConsolePrompter binds that prompt to a fixed
 * time-out. ChooseToUpdateTemplate builds the policy-template question for the two known products
 * and answers it from a preset answer or from up to three prompt rounds.
 */
#include "vetra/command/prompt.h"

#include <iostream>
#include <thread>

#include "base/format.h"
#include "base/queue.h"
#include "base/strings.h"
#include "platform/console.h"
#include "platform/thread.h"
#include "vetra/config/products.h"
#include "vetra/updater/auto_update.h"

namespace command {

namespace {
constexpr const char* kFlqPolicyLink = "https://docs.nimbus.example/vetra/fernleaf-policy-template";
constexpr const char* kTkqPolicyLink = "https://docs.nimbus.example/vetra/tinykern-policy-template";
}  // namespace

base::Result<std::string> PromptUserToRespondWithinTimeout(const std::string& prompt,
                                                           std::chrono::nanoseconds timeout) {
  // Taken before the reader starts, because on a time-out a line is written into this pipe to wake
  // the blocked reader.
  auto pipe = platform::GetPipeConnectedToStdin();
  std::cout << prompt << "\n"
            << base::Sprintf(
                   "Please respond within %s seconds, otherwise response will default to \"no\" and execution will "
                   "continue\n",
                   base::DurationString(timeout))
            << std::flush;
  // The queue is shared with the reader thread, so it stays alive however long that thread runs;
  // one slot is enough for the single answer it puts.
  auto answers = std::make_shared<base::BlockingQueue<std::string>>(1);
  auto reader = platform::StartThread("prompt-reader", [answers] {
    std::string answer;
    // Empty lines are skipped. At end of input the loop ends with `answer` still empty, and the
    // empty string is returned as a normal answer rather than as a time-out.
    while (auto line = platform::ReadStdinLine()) {
      if (!line->empty()) {
        answer = *line;
        break;
      }
    }
    answers->Put(answer);
  });
  auto answer = answers->TakeFor(timeout);
  if (!answer) {
    // Wake the reader: it takes the line, ends, and the late answer is dropped.
    if (pipe) (void)(*pipe)->Write(" \n");
    // Joined before returning so the reader never outlives this call; without a pipe, this waits
    // until a line or end of input reaches the reader.
    reader.join();
    return base::Err(base::ErrorKind::kTimedOut, updater::kPromptTimedOut);
  }
  reader.join();
  return *answer;
}

// The time-out is copied into the lambda, so the prompter stays usable after this call returns.
Prompter TimedConsolePrompter(std::chrono::nanoseconds timeout) {
  return [timeout](const std::string& prompt) { return PromptUserToRespondWithinTimeout(prompt, timeout); };
}

bool ChooseToUpdateTemplate(const std::string& productName, const std::string& presetAnswer, const Prompter& prompt) {
  std::string text;
  if (productName == config::kFernleafSuite) {
    text = base::Sprintf(
        "Your Warden policy template is not the latest. If you continue with existing policy, few test groups might "
        "fail. We suggest you to update the Warden policy template: %s. Would you like to manually update your Warden "
        "policy template now? (y/n)",
        kFlqPolicyLink);
  } else if (productName == config::kTinykernSuite) {
    text = base::Sprintf(
        "Your Warden policy template is not the latest. We suggest you to update the Warden policy template: %s. "
        "Please note we will soon mandate all versions of VETRA to use latest policy. Would you like to manually "
        "update your Warden policy template now? (y/n)",
        kTkqPolicyLink);
  } else {
    // Any other product name gets no question and counts as "no".
    return false;
  }
  const std::string stop = "Please follow the instructions in the above link to update your template.";
  // A preset answer is printed instead of prompting, and only the exact lower-case "y" stops the
  // run; "Y" or anything else continues.
  if (!presetAnswer.empty()) {
    std::cout << text << "\n" << base::Sprintf("Cli input detected, defaulting to: %s", presetAnswer) << "\n";
    if (presetAnswer == "y") {
      std::cout << stop << std::endl;
      return true;
    }
    return false;
  }
  std::string question = text;
  // At most three rounds. A time-out or prompt error counts as "n", and answers are lower-cased,
  // so "Y" stops. Any other text asks again and quotes the raw input: "maybe", "x", "Yes" ask
  // three times and then continue, because "yes" is not "y".
  for (int round = 0; round < 3; ++round) {
    auto answer = prompt(question);
    std::string a = answer ? base::ToLower(*answer) : "n";
    if (a == "n") return false;
    if (a == "y") {
      std::cout << stop << std::endl;
      return true;
    }
    question = base::Sprintf("the choice made (input provided \"%v\") is not valid, please select (y/n)",
                             answer ? *answer : std::string());
  }
  std::cout << "Continuing execution..." << std::endl;
  return false;
}

}  // namespace command
